// Converter promises the same output however its source is cut into pieces.
// Each input is converted fed in one piece, then again fed in pseudo-random
// pieces; the CSV bytes and every field of the Result must agree.
//
// The first four bytes choose the run, the rest is the source:
//   byte 0, bit 0     one_line
//   byte 0, bit 1     the source's encoding: cp932, utf8
//   byte 0, bits 2-3  to: source, cp932, utf8, utf8_bom
//   byte 0, bits 4-7  below 8: the core's own long-line threshold for the
//                     pieces; else one of a few bytes, so that short lines
//                     also take the streaming path for long lines
//   bytes 1-3         seed of the piece sizes; its low three bits choose the
//                     largest piece; with bit 23 set a first part goes in
//                     pieces and the rest through a Pipeline on 2 to 5
//                     threads (bits 20-21) in chunks of 1 to 64 bytes
//                     (bits 8-13), in either reading; with
//                     bit 14 set the grid reading (Tables::any), which holds
//                     a table up to one of a few sizes (bits 15-17) and on
//                     threads starts a worker after a line no table spans; with
//                     bit 22 set formulas escaped (escape_formulas)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "converter.h"
#include "fuzz_support.h"
#include "threads/pipeline.h"
#include "vemaru/conversion.h"

namespace vemaru::fuzz {
namespace {

struct Run {
  Encoding encoding = Encoding::cp932;
  Options options;
  std::size_t long_line_bytes = 0;  // 0: the core's own
  std::size_t hold_bytes = 0;       // 0: the grid reading's own
  std::uint32_t seed = 0;
  std::size_t largest_piece = 1;
  unsigned threads = 1;  // above 1: through a Pipeline
  std::size_t min_piece = 1;
};

struct Converted {
  std::string csv;
  Result result;
  bool stopped_early = false;  // feed() said the conversion had stopped
};

// splitmix64: small, and every seed gives a usable sequence.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

void print_run(const Run& run) {
  std::fprintf(stderr, "encoding=%s ", name_of(run.encoding));
  print_options(run.options);
  std::fprintf(
      stderr,
      "pieces: seed=%u largest=%zu long_line_bytes=%zu%s threads=%u min_piece=%zu hold_bytes=%zu\n",
      run.seed, run.largest_piece, run.long_line_bytes, run.long_line_bytes == 0 ? " (core's)" : "",
      run.threads, run.min_piece, run.hold_bytes);
}

Converted whole(std::string_view source, const Run& run) {
  StringSink sink;
  detail::ConverterCore converter(run.encoding, run.options, sink);
  if (run.hold_bytes != 0) converter.set_grid_hold_bytes(run.hold_bytes);
  const bool going = converter.feed(source);
  Result result = converter.finish();
  return {sink.bytes(), std::move(result), !going};
}

Converted in_pieces(std::string_view source, const Run& run) {
  StringSink sink;
  detail::ConverterCore converter(run.encoding, run.options, sink);
  if (run.long_line_bytes != 0) converter.set_long_line_bytes(run.long_line_bytes);
  if (run.hold_bytes != 0) converter.set_grid_hold_bytes(run.hold_bytes);
  Random random(run.seed);
  if (run.threads > 1) {
    // A first part fed in pieces, as the bytes read to tell the encoding are,
    // then the rest in chunks on the threads.
    const std::size_t first =
        std::min(source.size(), static_cast<std::size_t>(random.next() % 512));
    bool fed = true;
    for (std::size_t at = 0; at < first && fed;) {
      const std::size_t size =
          std::min(first - at, 1 + static_cast<std::size_t>(random.next() % run.largest_piece));
      fed = converter.feed(source.substr(at, size));
      at += size;
    }
    StringSource input(source);
    detail::Pipeline(converter, run.options, run.threads, run.min_piece).run(input, first);
    Result result = converter.finish();
    return {sink.bytes(), std::move(result), !result.complete()};
  }
  bool going = true;
  // Pieces after a stop are fed as well: they must be ignored.
  for (std::size_t at = 0; at < source.size();) {
    const std::size_t size = std::min(
        source.size() - at, 1 + static_cast<std::size_t>(random.next() % run.largest_piece));
    const bool fed = converter.feed(source.substr(at, size));
    if (!going && fed) {
      print_run(run);
      broken("feed() went on after it had said the conversion stopped");
    }
    going = fed;
    at += size;
  }
  Result result = converter.finish();
  return {sink.bytes(), std::move(result), !going};
}

void compare(std::string_view source, const Run& run) {
  const Converted one = whole(source, run);
  const Converted cut = in_pieces(source, run);
  auto require = [&](bool ok, const char* what) {
    if (ok) return;
    print_run(run);
    print_result("in one piece", one.result);
    print_result("in pieces", cut.result);
    const std::size_t at = first_difference(one.csv, cut.csv);
    print_bytes("csv in one piece", one.csv, at);
    print_bytes("csv in pieces", cut.csv, at);
    broken(what);
  };
  require(!one.stopped_early || !one.result.complete(), "feed() stopped a complete conversion");
  require(!cut.stopped_early || !cut.result.complete(), "feed() stopped a complete conversion");
  const Result& a = one.result;
  const Result& b = cut.result;
  require(a.failure == b.failure, "the pieces change the failure");
  require(a.line == b.line, "the pieces change the line of the failure");
  require(a.detail == b.detail, "the pieces change the failure's detail");
  require(a.encoding == b.encoding && a.bom == b.bom, "the pieces change the encoding or the BOM");
  require(a.lines == b.lines, "the pieces change the count of lines");
  require(a.records == b.records, "the pieces change the count of records");
  require(a.box_characters == b.box_characters,
          "the pieces change whether box characters were seen");
  require(a.warnings == b.warnings && a.more_warnings == b.more_warnings,
          "the pieces change the warnings");
  require(one.csv == cut.csv, "the pieces change the CSV");
}

}  // namespace
}  // namespace vemaru::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vemaru;
  if (size < 4) return 0;
  fuzz::Run run;
  const unsigned choice = data[0];
  run.options.one_line = (choice & 1u) != 0;
  run.encoding = (choice & 2u) != 0 ? Encoding::utf8 : Encoding::cp932;
  run.options.from = run.encoding == Encoding::utf8 ? InputEncoding::utf8 : InputEncoding::cp932;
  run.options.to = fuzz::output_encoding_from(choice >> 2);
  constexpr std::size_t kLongLineBytes[] = {1, 2, 3, 4, 7, 16, 64, 300};
  if ((choice >> 4) >= 8) run.long_line_bytes = kLongLineBytes[(choice >> 4) & 7u];
  run.seed = static_cast<std::uint32_t>(data[1]) | static_cast<std::uint32_t>(data[2]) << 8 |
             static_cast<std::uint32_t>(data[3]) << 16;
  constexpr std::size_t kLargestPiece[] = {1, 2, 3, 4, 7, 16, 100, 5000};
  run.largest_piece = kLargestPiece[run.seed & 7u];
  if (run.seed >> 14 & 1u) {
    // A line past the long-line threshold is prose in the grid reading: the
    // threshold changes the output, so it stays the core's own.
    run.long_line_bytes = 0;
    run.options.tables = Tables::any;
    constexpr std::size_t kHoldBytes[] = {0, 1, 16, 64, 300, 1000, 4096, 20000};
    run.hold_bytes = kHoldBytes[run.seed >> 15 & 7u];
  }
  run.options.escape_formulas = (run.seed >> 22 & 1u) != 0;
  if (run.seed >> 23 & 1u) {
    run.threads = 2 + (run.seed >> 20 & 3u);
    run.min_piece = 1 + (run.seed >> 8 & 63u);
  }
  fuzz::compare(std::string_view(reinterpret_cast<const char*>(data + 4), size - 4), run);
  return 0;
}
