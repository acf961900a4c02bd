// Helpers shared by the conversion tests: documents written in UTF-8 and run in
// either encoding, and a converter driven from memory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "converter.h"
#include "vemaru/conversion.h"
#include "vemaru/text.h"

namespace vemaru::testing {

struct Converted {
  std::string csv;
  Result result;
};

// The text in the encoding; for code page 932 through the library's own
// converter, which its tests check against byte fixtures.
inline std::string encode(Encoding encoding, std::string_view utf8) {
  if (encoding == Encoding::utf8) return std::string(utf8);
  std::string out;
  if (auto error = utf8_to_cp932(utf8, out)) ADD_FAILURE() << "no code page 932 form for " << utf8;
  return out;
}

// Back to UTF-8, for readable expectations.
inline std::string decode(Encoding encoding, std::string_view bytes) {
  if (encoding == Encoding::utf8) return std::string(bytes);
  std::string out;
  if (auto error = cp932_to_utf8(bytes, out)) ADD_FAILURE() << "not code page 932";
  return out;
}

// Joins lines with CR LF after each.
inline std::string lines(const std::vector<std::string_view>& text) {
  std::string out;
  for (std::string_view line : text) (out += line) += "\r\n";
  return out;
}

// Converts source bytes in one piece.
// long_line_bytes, when not 0, sends lines longer than that through the
// streaming path for long lines.
inline Converted convert(std::string_view source, Encoding encoding, bool one_line = false,
                         OutputEncoding to = OutputEncoding::source,
                         std::size_t long_line_bytes = 0) {
  Options options;
  options.one_line = one_line;
  options.to = to;
  StringSink sink;
  detail::ConverterCore converter(encoding, options, sink);
  if (long_line_bytes != 0) converter.set_long_line_bytes(long_line_bytes);
  converter.feed(source);
  Result result = converter.finish();
  return {sink.bytes(), result};
}

// Converts source bytes fed in pieces of the given size.
inline Converted convert_in_pieces(std::string_view source, Encoding encoding, std::size_t piece,
                                   bool one_line = false) {
  Options options;
  options.one_line = one_line;
  StringSink sink;
  Converter converter(encoding, options, sink);
  for (std::size_t at = 0; at < source.size(); at += piece)
    converter.feed(source.substr(at, piece));
  Result result = converter.finish();
  return {sink.bytes(), result};
}

// A sink that keeps each table's bytes apart, and checks that tables nest.
class TableRecorder final : public TableSink {
 public:
  void write(std::string_view bytes) override {
    if (open_) {
      tables.back().append(bytes);
    } else {
      outside.append(bytes);
    }
  }
  void begin_table() override {
    EXPECT_FALSE(open_) << "a table begins inside another";
    open_ = true;
    tables.emplace_back();
  }
  void end_table() override {
    EXPECT_TRUE(open_) << "a table ends that did not begin";
    open_ = false;
  }
  // Returns the bytes of every table one after the other.
  std::string all() const {
    std::string bytes = outside;
    for (const std::string& table : tables) bytes += table;
    return bytes;
  }
  bool open() const { return open_; }

  std::vector<std::string> tables;
  std::string outside;  // what came outside any table

 private:
  bool open_ = false;
};

inline const char* name_of(Encoding encoding) {
  return encoding == Encoding::cp932 ? "cp932" : "utf8";
}

}  // namespace vemaru::testing
