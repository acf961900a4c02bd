#include "reference_model.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace vemaru::model {
namespace {

// A line as its characters.
using Line = std::vector<std::string_view>;

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

// Largest 16-bit signed value: bar positions, virtual bars and line counts stay below or at it.
constexpr std::size_t int16_max = 32767;

// The characters the converter looks for, as bytes of one encoding.
struct Glyphs {
  std::string_view ideographic_space;
  std::array<std::string_view, 2> top;        // ┌ ┏
  std::array<std::string_view, 2> bottom;     // └ ┗
  std::array<std::string_view, 4> separator;  // ├ ┣ ┠ ┝
  std::array<std::string_view, 2> bar;        // │ ┃
};

constexpr Glyphs cp932_glyphs{
    "\x81\x40",
    {"\x84\xA1", "\x84\xAC"},
    {"\x84\xA4", "\x84\xAF"},
    {"\x84\xA5", "\x84\xB0", "\x84\xB5", "\x84\xBA"},
    {"\x84\xA0", "\x84\xAB"},
};

constexpr Glyphs utf8_glyphs{
    "\xE3\x80\x80",
    {"\xE2\x94\x8C", "\xE2\x94\x8F"},
    {"\xE2\x94\x94", "\xE2\x94\x97"},
    {"\xE2\x94\x9C", "\xE2\x94\xA3", "\xE2\x94\xA0", "\xE2\x94\x9D"},
    {"\xE2\x94\x82", "\xE2\x94\x83"},
};

const Glyphs& glyphs_of(Encoding encoding) {
  return encoding == Encoding::cp932 ? cp932_glyphs : utf8_glyphs;
}

bool in(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

bool is_cp932_lead(unsigned char byte) { return in(byte, 0x81, 0x9F) || in(byte, 0xE0, 0xFC); }

bool is_cp932_trail(unsigned char byte) { return in(byte, 0x40, 0x7E) || in(byte, 0x80, 0xFC); }

// Length of the well-formed UTF-8 sequence that starts at bytes[at], or 0 when
// none does. The ranges are those of the Unicode standard's table of
// well-formed byte sequences: no overlong forms, surrogates or values past U+10FFFF.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) {
  auto byte = [&](std::size_t i) -> int {
    return at + i < bytes.size() ? static_cast<unsigned char>(bytes[at + i]) : -1;
  };
  auto within = [](int value, int low, int high) { return value >= low && value <= high; };
  const int first = byte(0);
  if (within(first, 0x00, 0x7F)) return 1;
  int second_low = 0x80;
  int second_high = 0xBF;
  std::size_t length = 0;
  if (within(first, 0xC2, 0xDF)) {
    length = 2;
  } else if (within(first, 0xE0, 0xEF)) {
    length = 3;
    if (first == 0xE0) second_low = 0xA0;
    if (first == 0xED) second_high = 0x9F;
  } else if (within(first, 0xF0, 0xF4)) {
    length = 4;
    if (first == 0xF0) second_low = 0x90;
    if (first == 0xF4) second_high = 0x8F;
  } else {
    return 0;
  }
  if (!within(byte(1), second_low, second_high)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!within(byte(i), 0x80, 0xBF)) return 0;
  }
  return length;
}

std::size_t character_length(std::string_view bytes, std::size_t at, Encoding encoding) {
  if (encoding == Encoding::utf8) return std::max<std::size_t>(1, utf8_sequence_length(bytes, at));
  const auto lead = static_cast<unsigned char>(bytes[at]);
  if (is_cp932_lead(lead) && at + 1 < bytes.size() &&
      is_cp932_trail(static_cast<unsigned char>(bytes[at + 1]))) {
    return 2;
  }
  return 1;
}

std::vector<Line> split_lines(const std::vector<std::string_view>& characters) {
  std::vector<Line> lines;
  Line current;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    if (characters[i] == "\r" || characters[i] == "\n") {
      if (characters[i] == "\r" && i + 1 < characters.size() && characters[i + 1] == "\n") ++i;
      lines.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(characters[i]);
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

bool is_one_of(std::string_view character, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), character) != set.end();
}

// Removes the characters of set at both ends of the characters [first, last) of line.
Line trimmed(const Line& line, std::size_t first, std::size_t last,
             std::initializer_list<std::string_view> set) {
  while (first < last && is_one_of(line[first], set)) ++first;
  while (last > first && is_one_of(line[last - 1], set)) --last;
  return Line(line.begin() + static_cast<std::ptrdiff_t>(first),
              line.begin() + static_cast<std::ptrdiff_t>(last));
}

template <std::size_t N>
bool contains_any(const Line& line, const std::array<std::string_view, N>& characters) {
  return std::any_of(line.begin(), line.end(), [&](std::string_view c) {
    return std::find(characters.begin(), characters.end(), c) != characters.end();
  });
}

// 1-based position of the first occurrence of character at or after from; 0 when none.
std::size_t find_from(const Line& line, std::string_view character, std::size_t from) {
  for (std::size_t position = from; position <= line.size(); ++position) {
    if (line[position - 1] == character) return position;
  }
  return 0;
}

// Scans one line for its bars with one cursor per bar kind, recording the
// nearer find at each step. Returns false on a bar at the 16-bit limit or past it.
bool scan_line(const Line& line, const Glyphs& glyphs, std::vector<std::size_t>& bars) {
  std::array<std::size_t, 2> cursor{1, 1};
  std::array<std::size_t, 2> found{0, 0};  // the last find of each kind
  std::array<bool, 2> searching{true, true};
  for (;;) {
    for (std::size_t kind = 0; kind < 2; ++kind) {
      // A find at or after the cursor is still the next one: the search would give it again.
      if (!searching[kind] || found[kind] >= cursor[kind]) continue;
      found[kind] = find_from(line, glyphs.bar[kind], cursor[kind]);
      if (found[kind] == 0) searching[kind] = false;
    }
    std::size_t next = 0;
    for (std::size_t kind = 0; kind < 2; ++kind) {
      if (searching[kind] && (next == 0 || found[kind] < next)) next = found[kind];
    }
    if (next == 0) return true;
    if (next >= int16_max) return false;
    bars.push_back(next);
    cursor = {next + 1, next + 1};
  }
}

struct Conversion {
  Encoding encoding;
  bool one_line;
  const Glyphs& glyphs;
  std::vector<Line> pending_lines;
  Outcome outcome;

  // Writes the pending row as one record; false when the row cannot be written.
  bool flush_row(std::uint64_t line_number) {
    if (pending_lines.empty()) return true;

    std::vector<std::vector<std::size_t>> bars(pending_lines.size());
    std::size_t width = 0;
    for (std::size_t i = 0; i < pending_lines.size(); ++i) {
      if (!scan_line(pending_lines[i], glyphs, bars[i]))
        return fail(Failure::bar_out_of_range, line_number);
      width = std::max(width, bars[i].size());
    }
    for (std::size_t i = 0; i < pending_lines.size(); ++i) {
      const std::size_t real = bars[i].size();
      for (std::size_t j = 1; j <= width - real; ++j) {
        const std::size_t position = pending_lines[i].size() + j;
        if (position > int16_max) return fail(Failure::bar_out_of_range, line_number);
        bars[i].push_back(position);
      }
    }
    if (width < 2) return fail(Failure::too_few_bars, line_number);

    std::string record;
    for (std::size_t c = 0; c + 1 < width; ++c) {
      Line cell;
      for (std::size_t i = 0; i < pending_lines.size(); ++i) {
        const Line& line = pending_lines[i];
        // Characters strictly between bars c and c + 1, as 0-based indexes.
        const std::size_t first = std::min(bars[i][c], line.size());
        const std::size_t last = std::min(bars[i][c + 1] - 1, line.size());
        const Line piece =
            trimmed(line, first, std::max(first, last), {" ", glyphs.ideographic_space});
        cell.insert(cell.end(), piece.begin(), piece.end());
      }
      if (c > 0) record += ',';
      append_field(record, cell);
    }
    record += "\r\n";
    outcome.csv += record;
    ++outcome.records;
    pending_lines.clear();
    return true;
  }

  static void append_field(std::string& record, const Line& cell) {
    const bool quoted = std::any_of(cell.begin(), cell.end(), [](std::string_view c) {
      return is_one_of(c, {",", "\"", "\r", "\n"});
    });
    if (quoted) record += '"';
    for (std::string_view c : cell) {
      record += c;
      if (c == "\"") record += '"';
    }
    if (quoted) record += '"';
  }

  bool fail(Failure failure, std::uint64_t line_number) {
    outcome.failure = failure;
    outcome.line = line_number;
    return false;
  }

  // Handles one physical line; false once the conversion has stopped.
  bool read_line(const Line& physical, std::uint64_t line_number) {
    Line line = trimmed(physical, 0, physical.size(), {" "});
    if (line.empty()) return true;
    if (contains_any(line, glyphs.top)) {
      pending_lines.clear();
      return true;
    }
    if (contains_any(line, glyphs.bottom)) return flush_row(line_number);
    if (contains_any(line, glyphs.separator)) return one_line || flush_row(line_number);
    if (contains_any(line, glyphs.bar)) {
      if (one_line) {
        pending_lines.assign(1, std::move(line));
        return flush_row(line_number);
      }
      // The count is 16-bit and the row's last line must stay below its maximum.
      if (pending_lines.size() + 1 >= int16_max) return fail(Failure::too_many_lines, line_number);
      pending_lines.push_back(std::move(line));
    }
    return true;
  }
};

}  // namespace

std::vector<std::string_view> split_characters(std::string_view bytes, Encoding encoding) {
  std::vector<std::string_view> characters;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = character_length(bytes, at, encoding);
    characters.push_back(bytes.substr(at, length));
    at += length;
  }
  return characters;
}

Encoding detect_encoding(std::string_view source) {
  if (source.starts_with(utf8_bom)) return Encoding::utf8;
  bool high_byte = false;
  for (std::size_t at = 0; at < source.size();) {
    const std::size_t length = utf8_sequence_length(source, at);
    if (length == 0) return Encoding::cp932;
    high_byte = high_byte || length > 1;
    at += length;
  }
  return high_byte ? Encoding::utf8 : Encoding::cp932;
}

Outcome convert(std::string_view source, Encoding encoding, bool one_line) {
  Conversion conversion{encoding, one_line, glyphs_of(encoding), {}, {}};
  if (source.ends_with('\x1A')) source.remove_suffix(1);
  if (encoding == Encoding::utf8 && source.starts_with(utf8_bom)) {
    source.remove_prefix(utf8_bom.size());
    conversion.outcome.csv = utf8_bom;
  }
  const std::vector<Line> lines = split_lines(split_characters(source, encoding));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!conversion.read_line(lines[i], i + 1)) break;
  }
  return conversion.outcome;
}

}  // namespace vemaru::model
