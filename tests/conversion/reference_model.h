// A slow, literal model of the conversion core, for differential tests.
//
// It works in the plainest way it can, with nothing kept between steps but
// whole values:
//   1. Source bytes become a list of characters, each the byte string of one
//      character (an ill-formed UTF-8 byte, or a code page 932 lead byte
//      without its trail, is a character by itself).
//   2. A final 0x1A and the BOM of a UTF-8 source are dropped; the characters
//      are cut into physical lines at CR LF, LF and CR.
//   3. Each line is trimmed of spaces and classified by the first box-drawing
//      test that holds; content lines gather in pendingLines.
//   4. FlushRow locates the bars of every pending line (ScanBars), adds the
//      virtual bars, cuts and trims the pieces, joins them into cells and
//      writes one CSV record, quoted where RFC 4180 needs it.
// The output stays in the source's encoding: no transcoding.
#pragma once

#include <vemaru/conversion.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vemaru::model {

// What one conversion gives: the CSV bytes and where it stopped.
struct Outcome {
  std::string csv;
  Failure failure = Failure::none;
  std::uint64_t line = 0;  // 1-based physical line of the failure; 0 without one
  std::uint64_t records = 0;
};

// Splits bytes into characters, each given as its own bytes.
std::vector<std::string_view> split_characters(std::string_view bytes, Encoding encoding);

// Tells the encoding that automatic detection picks for a source.
Encoding detect_encoding(std::string_view source);

// Converts a source in a known encoding to CSV in that same encoding.
Outcome convert(std::string_view source, Encoding encoding, bool one_line);

}  // namespace vemaru::model
