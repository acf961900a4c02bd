#include "grid_model.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

namespace vemaru::grid_model {
namespace {

using model::Outcome;

constexpr std::size_t kMaxRowLines = 32766;
// A table's records hold at most this many cells for each byte of its lines
// (a line end one), and this many more.
constexpr std::size_t kCellsPerByte = 16;
constexpr std::size_t kFreeCells = 4096;

// One character of a line.
struct Char {
  std::string bytes;
  unsigned column = 0;
  unsigned width = 1;
  bool space = false;
  bool box = false;  // U+2500-U+257F
  bool up = false, down = false, left = false, right = false;
};

// The code point of a character, or -1 for a byte that is no character (or
// for a code page 932 character ICU cannot map).
long code_point(std::string_view bytes, Encoding encoding) {
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (bytes.size() == 1) return b0 < 0x80 ? b0 : -1;
  if (encoding == Encoding::cp932) {
    UErrorCode status = U_ZERO_ERROR;
    static const std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(
        ucnv_open("windows-31j", &status), &ucnv_close);
    ucnv_reset(converter.get());
    UChar out[4];
    const int32_t n = ucnv_toUChars(converter.get(), out, 4, bytes.data(),
                                    static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status) || n != 1) return -1;
    return out[0];
  }
  UChar32 c = 0;
  int32_t i = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  U8_NEXT(s, i, static_cast<int32_t>(bytes.size()), c);
  return c;
}

// Reads the arms of a box-drawing character from its name, such as
// "BOX DRAWINGS LIGHT DOWN AND RIGHT" or "BOX DRAWINGS DOUBLE VERTICAL".
void read_arms(long c, Char& ch) {
  if (c < 0x2500 || c > 0x257F) return;
  ch.box = true;
  char name[128] = {};
  UErrorCode status = U_ZERO_ERROR;
  u_charName(static_cast<UChar32>(c), U_UNICODE_CHAR_NAME, name, sizeof name, &status);
  std::istringstream words(name);
  std::string word;
  bool diagonal = std::string(name).find("DIAGONAL") != std::string::npos;
  while (!diagonal && words >> word) {
    if (word == "UP" || word == "VERTICAL") ch.up = true;
    if (word == "DOWN" || word == "VERTICAL") ch.down = true;
    if (word == "LEFT" || word == "HORIZONTAL") ch.left = true;
    if (word == "RIGHT" || word == "HORIZONTAL") ch.right = true;
  }
}

bool in(unsigned char b, unsigned char low, unsigned char high) { return b >= low && b <= high; }

// The bytes of a line without its escape sequences.
std::string without_escapes(std::string_view b) {
  std::string out;
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(b[k]); };
  while (i < b.size()) {
    if (at(i) != 0x1B) {
      out += b[i++];
      continue;
    }
    ++i;
    if (i < b.size() && b[i] == '[') {
      ++i;
      while (i < b.size() && in(at(i), 0x30, 0x3F)) ++i;
      while (i < b.size() && in(at(i), 0x20, 0x2F)) ++i;
      if (i < b.size() && in(at(i), 0x40, 0x7E)) ++i;
    } else if (i < b.size() && b[i] == ']') {
      ++i;
      for (;;) {
        if (i >= b.size()) break;
        if (at(i) == 0x07) {
          ++i;
          break;
        }
        if (at(i) == 0x1B && i + 1 < b.size() && b[i + 1] == '\\') {
          i += 2;
          break;
        }
        ++i;
      }
    } else {
      while (i < b.size() && in(at(i), 0x20, 0x2F)) ++i;
      if (i < b.size() && in(at(i), 0x30, 0x7E)) ++i;
    }
  }
  return out;
}

std::vector<Char> characters_of(std::string_view text, Encoding encoding) {
  std::vector<Char> chars;
  unsigned column = 0;
  for (std::string_view bytes : model::split_characters(text, encoding)) {
    Char ch;
    ch.bytes = std::string(bytes);
    ch.column = column;
    const long c = code_point(bytes, encoding);
    if (encoding == Encoding::cp932) {
      ch.width = bytes.size() == 2 ? 2 : 1;
    } else if (c >= 0x2500 && c <= 0x257F) {
      ch.width = 1;
    } else if (bytes.size() > 1) {
      const auto w = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
      ch.width = w == U_EA_WIDE || w == U_EA_FULLWIDTH ? 2 : 1;
    }
    read_arms(c, ch);
    ch.space = bytes == " " || bytes == "\t" || c == 0x3000;
    column = bytes == "\t" ? (column / 8 + 1) * 8 : column + ch.width;
    chars.push_back(ch);
  }
  return chars;
}

enum class Kind { prose, rule, content };

struct Piece {
  std::vector<Char> text;  // trimmed; empty when the piece holds no text
  unsigned column = 0;     // of its first character
};

struct Line {
  Kind kind = Kind::prose;
  bool top = false, bottom = false;
  std::vector<unsigned> marks;
  std::vector<Piece> pieces;
  std::uint64_t number = 0;
  std::size_t raw = 0;  // its bytes
  std::string text;     // owns the bytes that the characters view
};

bool vertical(const Char& c) { return c.box && (c.up || c.down); }
bool is(const Char& c, std::string_view set) {
  return c.bytes.size() == 1 && set.find(c.bytes[0]) != std::string_view::npos;
}

void classify(Line& line, Encoding encoding) {
  const std::vector<Char> chars = characters_of(line.text, encoding);
  const bool unicode = std::any_of(chars.begin(), chars.end(), [](const Char& c) { return c.box; });
  std::vector<const Char*> solid;  // not spaces
  for (const Char& c : chars)
    if (!c.space) solid.push_back(&c);
  auto any = [&](auto test) {
    return std::any_of(solid.begin(), solid.end(), [&](const Char* c) { return test(*c); });
  };
  auto all = [&](auto test) {
    return std::all_of(solid.begin(), solid.end(), [&](const Char* c) { return test(*c); });
  };
  const bool rule = unicode ? all([](const Char& c) { return c.box; }) &&
                                  any([](const Char& c) { return c.box && (c.left || c.right); }) &&
                                  any([](const Char& c) { return vertical(c); })
                            : all([](const Char& c) { return is(c, "+-=|:"); }) &&
                                  any([](const Char& c) { return is(c, "-="); }) &&
                                  any([](const Char& c) { return is(c, "+|"); });
  if (rule) {
    line.kind = Kind::rule;
    bool up = false, down = false;
    for (const Char& c : chars) {
      if (unicode ? vertical(c) : is(c, "+|")) {
        line.marks.push_back(c.column);
        up |= c.up;
        down |= c.down;
      }
    }
    line.top = unicode && !up;
    line.bottom = unicode && !down;
    return;
  }
  // Cut at every bar first; a piece that starts with a box-drawing character
  // and goes on with text is a branch.
  std::vector<std::size_t> bars;  // indexes in chars
  for (std::size_t i = 0; i < chars.size(); ++i)
    if (unicode ? vertical(chars[i]) : is(chars[i], "|")) bars.push_back(i);
  if (bars.empty()) return;
  auto trimmed = [&](std::size_t from,
                     std::size_t to) {  // chars [from, to) without spaces at the ends
    while (from < to && chars[from].space) ++from;
    while (to > from && chars[to - 1].space) --to;
    return std::vector<Char>(chars.begin() + static_cast<std::ptrdiff_t>(from),
                             chars.begin() + static_cast<std::ptrdiff_t>(to));
  };
  auto all_box = [](const std::vector<Char>& cs) {
    return std::all_of(cs.begin(), cs.end(), [](const Char& c) { return c.box || c.space; });
  };
  auto branch = [&](const std::vector<Char>& cs) {
    return !cs.empty() && cs[0].box && !all_box(cs);
  };
  std::vector<std::vector<Char>> first_cut;
  for (std::size_t k = 0; k <= bars.size(); ++k)
    first_cut.push_back(
        trimmed(k == 0 ? 0 : bars[k - 1] + 1, k == bars.size() ? chars.size() : bars[k]));
  // A tree's line: its last piece is a branch and no piece before holds text.
  if (branch(first_cut.back()) &&
      std::all_of(first_cut.begin(), first_cut.end() - 1,
                  [&](const std::vector<Char>& cs) { return all_box(cs); }))
    return;
  // A bar with a right arm that a branch starts right after is part of it.
  std::vector<std::size_t> cuts;
  for (std::size_t k = 0; k < bars.size(); ++k) {
    const Char& bar = chars[bars[k]];
    const bool grows = bar.right && branch(first_cut[k + 1]) && bars[k] + 1 < chars.size() &&
                       !chars[bars[k] + 1].space;
    if (!grows) cuts.push_back(bars[k]);
  }
  for (std::size_t k = 0; k <= cuts.size(); ++k) {
    const std::vector<Char> text =
        trimmed(k == 0 ? 0 : cuts[k - 1] + 1, k == cuts.size() ? chars.size() : cuts[k]);
    Piece piece;
    if (!all_box(text)) {
      piece.text = text;
      piece.column = text[0].column;
    }
    line.pieces.push_back(std::move(piece));
  }
  for (std::size_t at : cuts) line.marks.push_back(chars[at].column);
  line.kind = Kind::content;
}

struct Layout {
  bool rule = false, text = false, shape = false;  // what makes a table
  bool table = false;
  bool in_order = false;
  std::size_t k = 0;
  std::vector<unsigned> bounds;
  bool left = false, right = false;
  std::size_t columns = 0;
  bool ruled = false;
  std::size_t heading_rule = SIZE_MAX;
};

struct Reader {
  Encoding encoding;
  Settings settings;
  Outcome outcome;
  bool failed = false;

  std::vector<Line> lines;  // held while learning
  std::size_t held = 0;
  bool frozen = false, passing = false;
  bool awaiting_text = false;  // frozen on empty rows: counted until text comes
  std::size_t empty_records = 0;
  std::size_t bytes = 0;  // of the table's lines so far, a line end one
  std::size_t cells = 0;  // of its records
  Layout layout;
  std::vector<Line> pending;  // frozen, ruled: the row in progress

  std::size_t raw_column(const Layout& l, const Line& line, std::size_t p) const {
    if (l.in_order) return std::min(p, l.k);
    const unsigned at = p == 0 ? line.pieces[0].column : line.marks[p - 1];
    return static_cast<std::size_t>(
        std::count_if(l.bounds.begin(), l.bounds.end(), [&](unsigned b) { return b <= at; }));
  }

  // The columns of a layout whose marks are known.
  void place(Layout& l, const std::vector<Line>& table) const {
    const std::size_t last = l.in_order ? l.k : l.bounds.size();
    l.left = l.right = false;
    for (const Line& line : table) {
      if (line.kind != Kind::content) continue;
      for (std::size_t p = 0; p < line.pieces.size(); ++p) {
        if (line.pieces[p].text.empty()) continue;
        l.left |= raw_column(l, line, p) == 0;
        l.right |= raw_column(l, line, p) == last;
      }
    }
    l.columns = (l.left ? 1 : 0) + last - 1 + (l.right ? 1 : 0);
  }

  Layout learn(const std::vector<Line>& table) const {
    Layout l;
    std::vector<std::size_t> contents, rules;
    bool text = false;
    for (std::size_t i = 0; i < table.size(); ++i) {
      (table[i].kind == Kind::rule ? rules : contents).push_back(i);
      for (const Piece& p : table[i].pieces) text |= !p.text.empty();
    }
    l.rule = !rules.empty();
    l.text = text;
    if (contents.empty()) return l;
    const std::size_t k = table[contents[0]].marks.size();
    bool regular = true;
    std::size_t most = 0;
    for (std::size_t i : contents) {
      regular &= table[i].marks.size() == k;
      most = std::max(most, table[i].marks.size());
    }
    std::vector<std::size_t> inner;
    for (std::size_t i : rules) {
      regular &= table[i].marks.size() == k;
      if (i > contents.front() && i < contents.back()) inner.push_back(i);
    }
    l.ruled = !settings.one_line && inner.size() >= 2;
    if (!settings.one_line && inner.size() == 1) l.heading_rule = inner[0];
    l.in_order = regular;
    l.k = k;
    for (const Line& line : table)
      l.bounds.insert(l.bounds.end(), line.marks.begin(), line.marks.end());
    std::sort(l.bounds.begin(), l.bounds.end());
    l.bounds.erase(std::unique(l.bounds.begin(), l.bounds.end()), l.bounds.end());
    place(l, table);
    l.shape = most >= 2 || l.columns >= 2;
    l.table = l.rule && l.text && l.shape;
    if (regular || !l.table) return l;
    // Read by positions, the records of these lines would pass the cells a
    // table may hold: read in order instead, by the commonest number of bars.
    std::size_t rows = 0;
    for (std::size_t i : contents) {
      const bool grouped = l.ruled || (l.heading_rule != SIZE_MAX && i < l.heading_rule);
      const bool starts_row = i == 0 || table[i - 1].kind == Kind::rule;
      if (!grouped || starts_row) ++rows;
    }
    std::size_t table_bytes = 0;
    for (const Line& line : table) table_bytes += line.raw + 1;
    if (rows * l.columns <= kCellsPerByte * table_bytes + kFreeCells) return l;
    std::map<std::size_t, std::size_t> lines_with;  // bars: lines
    for (std::size_t i : contents) ++lines_with[table[i].marks.size()];
    std::size_t best = 0, best_lines = 0;
    for (const auto& [bars, n] : lines_with) {
      if (n > best_lines) {
        best = bars;
        best_lines = n;
      }
    }
    l.in_order = true;
    l.k = best;
    l.bounds.clear();
    place(l, table);
    return l;
  }

  std::string joined(const std::vector<const Piece*>& pieces) const {
    std::string cell;
    const Piece* previous = nullptr;
    for (const Piece* piece : pieces) {
      if (previous) {
        if (settings.join) {
          cell += *settings.join;
        } else if (!(previous->text.back().width == 2 && piece->text.front().width == 2)) {
          cell += '\n';
        }
      }
      for (const Char& c : piece->text) cell += c.bytes;
      previous = piece;
    }
    return cell;
  }

  void fail(Failure failure, std::uint64_t line) {
    outcome.failure = failure;
    outcome.line = line;
    failed = true;
  }

  // Counts the cells of a record; false, and failed, when the table may not hold them.
  bool count_cells(std::uint64_t line) {
    if (cells + layout.columns > kCellsPerByte * bytes + kFreeCells) {
      fail(Failure::too_many_cells, line);
      return false;
    }
    cells += layout.columns;
    return true;
  }

  void write(const std::vector<const Line*>& row) {
    if (failed) return;
    bool text = false;
    for (const Line* line : row)
      for (const Piece& piece : line->pieces) text |= !piece.text.empty();
    if (awaiting_text) {
      if (!text) {
        ++empty_records;
        return;
      }
      awaiting_text = false;
      for (; empty_records > 0; --empty_records) {
        if (!count_cells(row[0]->number)) return;
        outcome.csv += std::string(layout.columns - 1, ',') + "\r\n";
        ++outcome.records;
      }
    }
    if (!count_cells(row[0]->number)) return;
    std::vector<std::vector<const Piece*>> by_column(layout.columns);
    for (const Line* line : row) {
      for (std::size_t p = 0; p < line->pieces.size(); ++p) {
        if (line->pieces[p].text.empty()) continue;
        std::size_t raw = raw_column(layout, *line, p);
        std::size_t column = layout.left ? raw : (raw == 0 ? 0 : raw - 1);
        by_column[std::min(column, layout.columns - 1)].push_back(&line->pieces[p]);
      }
    }
    std::string record;
    for (std::size_t c = 0; c < by_column.size(); ++c) {
      const std::string cell = joined(by_column[c]);
      if (c > 0) record += ',';
      if (cell.find_first_of(",\"\r\n") == std::string::npos) {
        record += cell;
        continue;
      }
      record += '"';
      for (char ch : cell) {
        record += ch;
        if (ch == '"') record += '"';
      }
      record += '"';
    }
    outcome.csv += record + "\r\n";
    ++outcome.records;
  }

  // Writes the rows of a table learnt; unless last, keeps an unfinished row in pending.
  void write_rows(const std::vector<Line>& table, bool last) {
    std::vector<const Line*> row;
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (table[i].kind == Kind::rule) {
        if (!row.empty()) write(row);
        row.clear();
      } else if (layout.ruled || (layout.heading_rule != SIZE_MAX && i < layout.heading_rule)) {
        row.push_back(&table[i]);
      } else {
        write({&table[i]});
      }
    }
    if (row.empty()) return;
    if (last) {
      write(row);
    } else {
      for (const Line* line : row) pending.push_back(*line);
    }
  }

  void end() {
    if (!frozen && !lines.empty()) {
      layout = learn(lines);
      if (layout.table) write_rows(lines, true);
    } else if (frozen && !passing && layout.ruled && !pending.empty()) {
      std::vector<const Line*> row;
      for (const Line& line : pending) row.push_back(&line);
      write(row);
    }
    lines.clear();
    pending.clear();
    held = 0;
    frozen = passing = awaiting_text = false;
    empty_records = bytes = cells = 0;
  }

  void stream(Line line) {
    if (passing) return;
    if (line.kind == Kind::rule) {
      if (layout.ruled && !pending.empty()) {
        std::vector<const Line*> row;
        for (const Line& l : pending) row.push_back(&l);
        write(row);
      }
      pending.clear();
      return;
    }
    if (!layout.ruled) return write({&line});
    if (pending.size() >= kMaxRowLines) return fail(Failure::too_many_lines, line.number);
    pending.push_back(std::move(line));
  }

  void add(Line line) {
    bytes += line.raw + 1;
    if (frozen) return stream(std::move(line));
    held += line.raw + 32 + 16 * line.marks.size();
    lines.push_back(std::move(line));
    if (held <= settings.hold_bytes) return;
    frozen = true;
    layout = learn(lines);
    // Empty rows so far: a table, if text comes.
    if (!layout.table && layout.rule && layout.shape) layout.table = awaiting_text = true;
    passing = !layout.table;
    if (!passing) write_rows(lines, false);
    lines.clear();
  }

  void take(Line line) {
    if (line.kind == Kind::prose) return end();
    if (line.kind == Kind::rule) {
      const bool bottom = line.bottom;
      if (line.top && (!lines.empty() || frozen)) end();
      add(std::move(line));
      if (bottom && !failed) end();
      return;
    }
    add(std::move(line));
  }
};

}  // namespace

Outcome convert(std::string_view source, Encoding encoding, const Settings& settings) {
  Reader reader{encoding, settings, {}, false, {}, 0, false, false, false, 0, 0, 0, {}, {}};
  if (source.ends_with('\x1A')) source.remove_suffix(1);
  if (encoding == Encoding::utf8 && source.starts_with("\xEF\xBB\xBF")) {
    source.remove_prefix(3);
    reader.outcome.csv = "\xEF\xBB\xBF";
  }
  // Physical lines: CR, LF and CR LF end one; a last line without an end counts.
  std::vector<std::string_view> physical;
  std::size_t start = 0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] != '\r' && source[i] != '\n') continue;
    physical.push_back(source.substr(start, i - start));
    if (source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < source.size()) physical.push_back(source.substr(start));
  for (std::size_t n = 0; n < physical.size() && !reader.failed; ++n) {
    Line line;
    line.number = n + 1;
    line.raw = physical[n].size();
    if (line.raw <= settings.long_line_bytes) {
      line.text = without_escapes(physical[n]);
      classify(line, encoding);
    }
    reader.take(std::move(line));
  }
  if (!reader.failed) reader.end();
  return reader.outcome;
}

}  // namespace vemaru::grid_model
