// What both fuzz targets share: reading options from a byte, naming them and
// the outcome of a conversion, and stopping on a broken promise with enough
// said to tell the finding from the crash file alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "vemaru/conversion.h"

namespace vemaru::fuzz {

inline constexpr std::string_view kBom = "\xEF\xBB\xBF";

inline const char* name_of(InputEncoding from) {
  switch (from) {
    case InputEncoding::automatic:
      return "automatic";
    case InputEncoding::cp932:
      return "cp932";
    case InputEncoding::utf8:
      return "utf8";
  }
  return "?";
}

inline const char* name_of(OutputEncoding to) {
  switch (to) {
    case OutputEncoding::source:
      return "source";
    case OutputEncoding::cp932:
      return "cp932";
    case OutputEncoding::utf8:
      return "utf8";
    case OutputEncoding::utf8_bom:
      return "utf8_bom";
  }
  return "?";
}

inline const char* name_of(Encoding encoding) {
  return encoding == Encoding::cp932 ? "cp932" : "utf8";
}

inline const char* name_of(Failure failure) {
  switch (failure) {
    case Failure::none:
      return "none";
    case Failure::too_few_bars:
      return "too_few_bars";
    case Failure::too_many_lines:
      return "too_many_lines";
    case Failure::bar_out_of_range:
      return "bar_out_of_range";
    case Failure::unmappable:
      return "unmappable";
    case Failure::invalid_sequence:
      return "invalid_sequence";
    case Failure::too_many_cells:
      return "too_many_cells";
  }
  return "?";
}

inline OutputEncoding output_encoding_from(unsigned bits) {
  constexpr OutputEncoding kAll[] = {OutputEncoding::source, OutputEncoding::cp932,
                                     OutputEncoding::utf8, OutputEncoding::utf8_bom};
  return kAll[bits & 3u];
}

// The encoding the CSV is written in for a source read in source.
inline Encoding target_of(Encoding source, OutputEncoding to) {
  switch (to) {
    case OutputEncoding::source:
      return source;
    case OutputEncoding::cp932:
      return Encoding::cp932;
    case OutputEncoding::utf8:
    case OutputEncoding::utf8_bom:
      return Encoding::utf8;
  }
  return source;
}

inline void print_options(const Options& options) {
  std::fprintf(stderr, "options: one_line=%d from=%s to=%s tables=%s escape_formulas=%d\n",
               options.one_line ? 1 : 0, name_of(options.from), name_of(options.to),
               options.tables == Tables::any ? "any" : "format", options.escape_formulas ? 1 : 0);
}

inline void print_result(const char* label, const Result& result) {
  std::fprintf(stderr,
               "%s: failure=%s line=%llu detail=\"%s\" encoding=%s bom=%d lines=%llu "
               "records=%llu\n",
               label, name_of(result.failure), static_cast<unsigned long long>(result.line),
               result.detail.c_str(), name_of(result.encoding), result.bom ? 1 : 0,
               static_cast<unsigned long long>(result.lines),
               static_cast<unsigned long long>(result.records));
  for (const Warning& w : result.warnings)
    std::fprintf(stderr, "  warning kind=%d line=%llu other_records=%llu\n",
                 static_cast<int>(w.kind), static_cast<unsigned long long>(w.line),
                 static_cast<unsigned long long>(w.other_encoding_records));
  if (result.more_warnings != 0)
    std::fprintf(stderr, "  and %llu more warnings\n",
                 static_cast<unsigned long long>(result.more_warnings));
}

// Prints up to 64 bytes of text from offset, in hex.
inline void print_bytes(const char* label, std::string_view bytes, std::size_t offset) {
  std::fprintf(stderr, "%s (%zu bytes) from %zu:", label, bytes.size(), offset);
  for (std::size_t i = offset; i < bytes.size() && i < offset + 64; ++i)
    std::fprintf(stderr, " %02X", static_cast<unsigned char>(bytes[i]));
  std::fprintf(stderr, "\n");
}

// Where two byte strings first differ (the shorter one's size when one is a
// prefix of the other).
inline std::size_t first_difference(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

// Names the broken promise and stops: libFuzzer keeps the input as a crash.
[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "broken promise: %s\n", what);
  __builtin_trap();
}

}  // namespace vemaru::fuzz
