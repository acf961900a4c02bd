// A slow, literal model of the grid reading (Tables::any), for differential tests.
//
// It keeps whole values between its steps:
//   1. The source is cut into physical lines (a final 0x1A and a UTF-8 BOM
//      dropped); a line longer than the long-line threshold is prose.
//   2. Each line's bytes lose their escape sequences, then become characters,
//      each with its display column, its width (ICU's East Asian Width) and,
//      for a box-drawing character, its arms read from its Unicode name.
//   3. Each line is a rule, a content line (with its separators and trimmed
//      pieces) or prose, by the definitions of conversion/grid/lines.h.
//      An AsciiDoc block (|===, !===, ,===, :===) is held from delimiter
//      to delimiter and its cells become records; one that does not close
//      is read again as these lines, its opening delimiter as prose.
//   4. Runs of rule and content lines become tables, columns and rows by the
//      definitions of conversion/grid/reader.h, holding a table until its
//      lines pass the hold limit (their bytes, 32 a line and 16 a mark), and
//      the cells become CSV records.
// The output stays in the source's encoding.
#pragma once

#include <vemaru/conversion.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "reference_model.h"

namespace vemaru::grid_model {

struct Settings {
  bool one_line = false;
  std::optional<std::string>
      join;  // in the source's encoding; unset: LF, or nothing between wide characters
  std::size_t hold_bytes = std::size_t{4} << 20;
  std::size_t long_line_bytes = std::size_t{1} << 20;
};

// Converts a source in a known encoding to CSV in that same encoding.
model::Outcome convert(std::string_view source, Encoding encoding, const Settings& settings);

}  // namespace vemaru::grid_model
