#include "grid/asciidoc.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "grid/reader.h"
#include "kernels/chars.h"

namespace vemaru::detail {

namespace {

// The characters that may stand before a block's lines: a diff's mark, a
// quote's, a comment's, indentation.
bool is_prefix_char(char c) {
  return c == ' ' || c == '\t' || c == '+' || c == '-' || c == '>' || c == '#' || c == '/' ||
         c == '*' || c == ';' || c == '%';
}

// How many bytes a prefix may have.
constexpr std::size_t kPrefixBytes = 8;
// How many attribute and title lines above a block are kept, and how long each may be.
constexpr std::size_t kAboveLines = 4;
constexpr std::size_t kAboveBytes = 4096;
// What a held line costs beside its bytes ...
constexpr std::size_t kLineCost = 32;
// ... and each character in it like the delimiter's first, which may start a
// cell: about what a cell takes while the block is cut into them.
constexpr std::size_t kMarkCost = 64;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view trim_left(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  return text;
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

// Tells whether a line is a line comment, which a table's lines may hold.
bool is_comment(std::string_view text) {
  text = trim_left(text);
  return text.substr(0, 2) == "//" && text.substr(0, 3) != "///";
}

// A delimiter line: the size of its prefix, its first character and its =.
struct Delimiter {
  std::size_t prefix = 0;
  char mark = 0;
  std::size_t equals = 0;
};

// Reads a line as a delimiter: a prefix, one of | ! , :, three = or more and spaces.
bool read_delimiter(std::string_view line, Delimiter& delimiter) {
  std::size_t i = 0;
  while (i < line.size() && i < kPrefixBytes && is_prefix_char(line[i])) ++i;
  if (i == line.size()) return false;
  const char mark = line[i];
  if (mark != '|' && mark != '!' && mark != ',' && mark != ':') return false;
  std::size_t j = i + 1;
  while (j < line.size() && line[j] == '=') ++j;
  if (j - i - 1 < 3 || !is_blank(line.substr(j))) return false;
  delimiter = {i, mark, j - i - 1};
  return true;
}

// A cell specifier: how a cell spans and how often it stands.
struct Specifier {
  std::uint32_t colspan = 1;
  std::uint32_t rowspan = 1;
  std::uint32_t copies = 1;
};

// Reads digits at text[i], saturating; false when there are none.
bool read_number(std::string_view text, std::size_t& i, std::uint32_t& value) {
  const std::size_t from = i;
  std::uint64_t n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    n = std::min<std::uint64_t>(n * 10 + static_cast<std::uint64_t>(text[i] - '0'), UINT32_MAX);
  value = static_cast<std::uint32_t>(n);
  return i > from;
}

bool is_align(char c) { return c == '<' || c == '^' || c == '>'; }

// Reads text as a whole cell specifier: a span (N+, .M+, N.M+) or copies
// (N*), a horizontal and a vertical alignment (^, .>), a style letter; each
// may be missing. False when the text is none.
bool read_specifier(std::string_view text, Specifier& specifier) {
  specifier = Specifier{};
  std::size_t i = 0;
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  const bool has_columns = read_number(text, i, columns);
  bool has_rows = false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    has_rows = read_number(text, i, rows);
  }
  if ((has_columns || has_rows) && i < text.size() && (text[i] == '*' || text[i] == '+')) {
    if (text[i] == '*') {
      if (!has_columns) return false;
      specifier.copies = std::max<std::uint32_t>(columns, 1);
    } else {
      if (has_columns) specifier.colspan = std::max<std::uint32_t>(columns, 1);
      if (has_rows) specifier.rowspan = std::max<std::uint32_t>(rows, 1);
    }
    ++i;
  } else {
    // No span: a dot read is a vertical alignment's.
    i = 0;
  }
  if (i < text.size() && is_align(text[i])) ++i;
  if (i + 1 < text.size() && text[i] == '.' && is_align(text[i + 1])) i += 2;
  if (i < text.size() && text[i] >= 'a' && text[i] <= 'z') ++i;
  return i == text.size();
}

// Finds the first separator in text from pos, at the start of a character;
// escaped tells whether a \ stands right before it. npos: none.
std::size_t find_separator(Encoding encoding, std::string_view text, std::size_t pos,
                           std::string_view separator, bool& escaped) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = begin + text.size();
  bool backslash = false;
  for (std::size_t i = pos; i < text.size();) {
    if (text.compare(i, separator.size(), separator) == 0) {
      escaped = backslash;
      return i;
    }
    const std::size_t n = char_length(encoding, begin + i, end);
    backslash = n == 1 && text[i] == '\\';
    i += n;
  }
  return std::string_view::npos;
}

// Reads the value of cols=: a number, or a list whose entries N* stand for N columns.
std::uint64_t count_columns(std::string_view value) {
  value = trim(value);
  if (value.empty()) return 0;
  std::size_t i = 0;
  std::uint32_t number = 0;
  if (read_number(value, i, number) && i == value.size()) return number;
  std::uint64_t columns = 0;
  std::size_t from = 0;
  for (;;) {
    const std::size_t to = value.find_first_of(",;", from);
    const std::string_view entry =
        trim(value.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
    std::size_t at = 0;
    std::uint32_t copies = 0;
    const bool counted = read_number(entry, at, copies) && at < entry.size() && entry[at] == '*';
    columns = std::min<std::uint64_t>(columns + (counted ? copies : 1), UINT32_MAX);
    if (to == std::string_view::npos) break;
    from = to + 1;
  }
  return columns;
}

}  // namespace

bool may_be_asciidoc_delimiter(const unsigned char* p, std::size_t a, std::size_t b) {
  // The threads ask this of every line they pass, most of which hold no =:
  // memchr finds the runs of =, and a run of three or more is a delimiter's
  // where one of | ! , : stands right before it.
  for (std::size_t i = a + 1; i < b;) {
    const auto* at = static_cast<const unsigned char*>(std::memchr(p + i, '=', b - i));
    if (at == nullptr) return false;
    const std::size_t run = static_cast<std::size_t>(at - p);
    std::size_t end = run + 1;
    while (end < b && p[end] == '=') ++end;
    const unsigned char c = p[run - 1];
    if (end - run >= 3 && (c == '|' || c == '!' || c == ',' || c == ':')) return true;
    i = end + 1;
  }
  return false;
}

AsciiDocReader::AsciiDocReader(Encoding encoding, const Joiner& joiner, RecordWriter& writer,
                               std::vector<Warning>& warnings, std::uint64_t& records)
    : encoding_(encoding),
      joiner_{joiner.text, false},
      writer_(writer),
      warnings_(warnings),
      records_(records),
      hold_bytes_(kGridHoldBytes) {}

AsciiDocReader::Fit AsciiDocReader::strip_prefix(std::string_view line,
                                                 std::string_view& rest) const {
  if (line.substr(0, prefix_.size()) == prefix_) {
    rest = line.substr(prefix_.size());
    return Fit::text;
  }
  // A diff: its lines of new text (+) and of context (a space) are alike.
  if (prefix_ == "+" || prefix_ == " ") {
    if (line.empty()) {
      rest = line;
      return Fit::text;
    }
    if (line.front() == '+' || line.front() == ' ') {
      rest = line.substr(1);
      return Fit::text;
    }
    if (line.front() == '-') return Fit::old;
  }
  // A blank line may lack the spaces that end the prefix.
  std::string_view mark = prefix_;
  while (!mark.empty() && is_space(mark.back())) mark.remove_suffix(1);
  if (line.substr(0, mark.size()) == mark && is_blank(line.substr(mark.size()))) {
    rest = std::string_view();
    return Fit::text;
  }
  return Fit::lacks;
}

AsciiDocReader::Take AsciiDocReader::take(std::string_view bytes, std::uint64_t number) {
  if (!open_) {
    // Past its prefix a line that opens a block starts with one of | ! , :
    // and a =, one that stands above a block with [ or . (or more blanks):
    // most lines are neither.
    std::size_t at = 0;
    while (at < bytes.size() && at < kPrefixBytes && is_prefix_char(bytes[at])) ++at;
    if (at == bytes.size()) return Take::passed;
    switch (bytes[at]) {
      case '|':
      case '!':
      case ',':
      case ':':
        // A Markdown or ASCII table's line: no = after its first bar.
        if (at + 1 == bytes.size() || bytes[at + 1] != '=') return Take::passed;
        break;
      case '[':
      case '.':
      case ' ':
      case '\t':
      case '\r':
        break;
      default:
        return Take::passed;
    }
    Delimiter delimiter;
    if (read_delimiter(bytes, delimiter)) {
      if (above_last_ + 1 != number) above_.clear();
      open_ = true;
      prefix_.assign(bytes.substr(0, delimiter.prefix));
      mark_ = delimiter.mark;
      equals_ = delimiter.equals;
      opened_ = number;
      text_.assign(bytes);
      lines_.push_back({number, 0, bytes.size()});
      held_bytes_ = bytes.size() + kLineCost;
      block_bytes_ = bytes.size() + 1;
      return Take::held;
    }
    // Attribute lines ([...]) and titles (.Title) right above a block are its.
    std::size_t i = 0;
    while (i < bytes.size() && i < kPrefixBytes && is_prefix_char(bytes[i])) ++i;
    const std::string_view rest = trim(bytes.substr(i));
    const bool attributes = rest.size() >= 2 && rest.front() == '[' && rest.back() == ']';
    const bool title = rest.size() >= 2 && rest[0] == '.' && rest[1] != '.' && !is_space(rest[1]);
    if ((attributes || title) && bytes.size() <= kAboveBytes) {
      if (above_last_ + 1 != number) above_.clear();
      if (above_.size() == kAboveLines) above_.erase(above_.begin());
      above_.emplace_back(bytes);
      above_last_ = number;
    }
    return Take::passed;
  }
  const std::size_t cost =
      bytes.size() + kLineCost +
      kMarkCost * static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), mark_));
  if (number > opened_ + kAsciiDocReachLines || held_bytes_ + cost > hold_bytes_) {
    drop();
    return Take::dropped;
  }
  std::string_view rest;
  const Fit fit = strip_prefix(bytes, rest);
  if (fit == Fit::lacks) {
    drop();
    return Take::dropped;
  }
  if (fit == Fit::text) {
    const std::string_view line = trim(rest);
    if (line.size() == equals_ + 1 && rest.front() == mark_ &&
        line.find_first_not_of('=', 1) == std::string_view::npos) {
      block_bytes_ += bytes.size() + 1;
      return Take::closed;
    }
  }
  lines_.push_back({number, text_.size(), bytes.size()});
  text_.append(bytes);
  held_bytes_ += cost;
  block_bytes_ += bytes.size() + 1;
  return Take::held;
}

bool AsciiDocReader::drop() {
  if (!open_) return false;
  open_ = false;
  above_.clear();
  return true;
}

std::string_view AsciiDocReader::dropped_line(std::size_t i) const {
  return std::string_view(text_).substr(lines_[i].offset, lines_[i].size);
}

void AsciiDocReader::clear_dropped() { reset(); }

void AsciiDocReader::reset() {
  open_ = false;
  above_.clear();
  text_.clear();
  lines_.clear();
  cells_.clear();
  held_bytes_ = 0;
  block_bytes_ = 0;
  columns_ = 0;
  first_line_cells_ = 0;
  first_line_done_ = false;
  table_cells_ = 0;
  records_written_ = false;
}

void AsciiDocReader::release_room() {
  if (open_) return;
  std::string().swap(text_);
  std::vector<Line>().swap(lines_);
  std::vector<Cell>().swap(cells_);
}

void AsciiDocReader::read_attributes() {
  format_ = mark_ == ',' ? Format::csv : mark_ == ':' ? Format::dsv : Format::psv;
  separator_.assign(1, mark_);
  std::string separator;
  for (const std::string& above : above_) {
    std::string_view rest;
    if (strip_prefix(above, rest) != Fit::text) continue;
    rest = trim(rest);
    if (rest.size() < 2 || rest.front() != '[' || rest.back() != ']') continue;
    const std::string_view list = rest.substr(1, rest.size() - 2);
    // Attributes stand apart by commas outside quotes.
    std::size_t from = 0;
    char quote = 0;
    for (std::size_t i = 0; i <= list.size(); ++i) {
      const char c = i < list.size() ? list[i] : ',';
      if (quote != 0) {
        if (c == quote) quote = 0;
        if (i < list.size()) continue;
      } else if (c == '"' || c == '\'') {
        quote = c;
        continue;
      }
      if (c != ',') continue;
      const std::string_view item = list.substr(from, i - from);
      from = i + 1;
      const std::size_t equals = item.find('=');
      if (equals == std::string_view::npos) continue;
      const std::string_view key = trim(item.substr(0, equals));
      std::string_view value = trim(item.substr(equals + 1));
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      if (key == "cols") {
        columns_ = count_columns(value);
      } else if (key == "format") {
        if (value == "csv" || value == "tsv") {
          format_ = Format::csv;
          separator_ = value == "csv" ? "," : "\t";
        } else if (value == "dsv") {
          format_ = Format::dsv;
          separator_ = ":";
        } else if (value == "psv") {
          format_ = Format::psv;
          separator_ = "|";
        }
      } else if (key == "separator" && !value.empty()) {
        separator = std::string(value);
      }
    }
  }
  if (!separator.empty()) separator_ = separator == "\\t" ? "\t" : separator;
}

void AsciiDocReader::start_cell(std::string_view specifier, std::uint64_t number) {
  Specifier read;
  read_specifier(specifier, read);
  Cell& cell = cells_.emplace_back();
  cell.number = number;
  cell.colspan = read.colspan;
  cell.rowspan = read.rowspan;
  cell.copies = read.copies;
  if (!first_line_done_)
    first_line_cells_ = std::min<std::uint64_t>(
        first_line_cells_ + std::uint64_t{read.colspan} * read.copies, UINT32_MAX);
}

void AsciiDocReader::append(std::string_view text) { cells_.back().text.append(text); }

void AsciiDocReader::cut_psv() {
  const std::string_view separator = separator_;
  for (std::size_t k = 1; k < lines_.size(); ++k) {
    std::string_view rest;
    if (strip_prefix(dropped_line(k), rest) != Fit::text) continue;
    const std::uint64_t number = lines_[k].number;
    if (is_blank(rest) || is_comment(rest)) {
      // A line of the cell in progress, which its text does not show.
      if (!cells_.empty()) append("\n");
      continue;
    }
    bool escaped = false;
    const std::string_view left = trim_left(rest);
    const std::size_t indent = rest.size() - left.size();
    std::size_t pos = 0;
    const std::size_t first = find_separator(encoding_, left, 0, separator, escaped);
    Specifier specifier;
    if (first == 0) {
      start_cell({}, number);
      pos = indent + separator.size();
    } else if (first != std::string_view::npos && !escaped &&
               read_specifier(left.substr(0, first), specifier)) {
      start_cell(left.substr(0, first), number);
      pos = indent + first + separator.size();
    } else if (cells_.empty()) {
      // Text before the first separator of the block: a cell of its own.
      start_cell({}, number);
    } else {
      // The cell goes on from the line above.
      append("\n");
    }
    for (;;) {
      const std::size_t at = find_separator(encoding_, rest, pos, separator, escaped);
      if (at == std::string_view::npos) {
        append(rest.substr(pos));
        break;
      }
      std::string_view segment = rest.substr(pos, at - pos);
      if (escaped) {
        append(segment.substr(0, segment.size() - 1));
        append(separator);
        pos = at + separator.size();
        continue;
      }
      // A specifier after a space before the separator is the next cell's.
      std::string_view next_spec;
      const std::size_t space = segment.find_last_of(" \t");
      if (space != std::string_view::npos && read_specifier(segment.substr(space + 1), specifier)) {
        next_spec = segment.substr(space + 1);
        segment = segment.substr(0, space);
      }
      append(segment);
      start_cell(next_spec, number);
      pos = at + separator.size();
    }
    first_line_done_ = true;
  }
}

void AsciiDocReader::cut_separated() {
  const std::string_view separator = separator_;
  const bool quotes = format_ == Format::csv;
  bool quoted = false;  // in a quoted value, which goes on past the line's end
  for (std::size_t k = 1; k < lines_.size(); ++k) {
    std::string_view rest;
    if (strip_prefix(dropped_line(k), rest) != Fit::text) continue;
    const std::uint64_t number = lines_[k].number;
    if (!quoted && (is_blank(rest) || is_comment(rest))) {
      if (!cells_.empty()) append("\n");
      continue;
    }
    const auto* const begin = reinterpret_cast<const unsigned char*>(rest.data());
    const auto* const end = begin + rest.size();
    bool fresh = !quoted;  // at the start of a value
    if (quoted) {
      append("\n");
    } else {
      start_cell({}, number);
    }
    for (std::size_t i = 0; i < rest.size();) {
      if (fresh && quotes) {
        while (i < rest.size() && is_space(rest[i])) ++i;
        if (i < rest.size() && rest[i] == '"') {
          quoted = true;
          ++i;
        }
        fresh = false;
        continue;
      }
      if (quoted) {
        if (rest[i] == '"') {
          if (i + 1 < rest.size() && rest[i + 1] == '"') {
            append("\"");
            i += 2;
          } else {
            quoted = false;
            ++i;
          }
          continue;
        }
      } else if (rest.compare(i, separator.size(), separator) == 0) {
        start_cell({}, number);
        fresh = true;
        i += separator.size();
        continue;
      } else if (!quotes && rest[i] == '\\' &&
                 rest.compare(i + 1, separator.size(), separator) == 0) {
        append(separator);
        i += 1 + separator.size();
        continue;
      }
      const std::size_t n = char_length(encoding_, begin + i, end);
      append(rest.substr(i, n));
      i += n;
    }
    first_line_done_ = true;
  }
}

std::optional<RowFailure> AsciiDocReader::write() {
  read_attributes();
  if (format_ == Format::psv) {
    cut_psv();
  } else {
    cut_separated();
  }
  std::optional<RowFailure> failure;
  const std::uint64_t columns =
      columns_ != 0 ? columns_ : std::max<std::uint64_t>(first_line_cells_, 1);
  const std::uint64_t limit = kGridCellsPerByte * block_bytes_ + kGridFreeCells;
  if (cells_.empty()) {
    reset();
    return std::nullopt;
  }
  // A row of the table's columns is held while it fills: no more columns
  // than the block has cells, past the first kGridFreeCells.
  if (columns > limit || columns > cells_.size() + kGridFreeCells) {
    failure = RowFailure{Failure::too_many_cells, opened_, {}};
    reset();
    return failure;
  }
  const std::size_t width = static_cast<std::size_t>(columns);
  // By column: the rows after the row in hand that a span from above covers,
  // and those that a cell of the row in hand is to cover.
  std::vector<std::uint32_t> covered(width, 0);
  std::vector<std::uint32_t> coming(width, 0);
  std::vector<char> taken(width, 0);
  std::vector<const Cell*> row(width, nullptr);
  std::size_t column = 0;
  bool any = false;
  std::uint64_t number = cells_.front().number;
  const auto flush = [&]() -> std::optional<RowFailure> {
    auto written = write_row(row, number);
    for (std::size_t k = 0; k < width; ++k) {
      covered[k] = std::max(covered[k] > 0 ? covered[k] - 1 : 0u, coming[k]);
      coming[k] = 0;
      taken[k] = 0;
      row[k] = nullptr;
    }
    column = 0;
    any = false;
    return written;
  };
  // A span over more rows than the table has cells would only add empty rows.
  const auto most_rows =
      static_cast<std::uint32_t>(std::min<std::size_t>(cells_.size(), UINT32_MAX));
  for (const Cell& cell : cells_) {
    // One copy past the limit is enough to stop at it.
    const std::uint64_t copies = std::min<std::uint64_t>(cell.copies, limit + 1);
    for (std::uint64_t copy = 0; copy < copies && !failure; ++copy) {
      for (;;) {
        while (column < width && (covered[column] > 0 || taken[column] != 0)) ++column;
        if (column < width) break;
        if ((failure = flush())) break;
      }
      if (failure) break;
      if (!any) number = cell.number;
      any = true;
      row[column] = &cell;
      const std::size_t span =
          static_cast<std::size_t>(std::min<std::uint64_t>(cell.colspan, width - column));
      const std::uint32_t below = std::min(cell.rowspan, most_rows) - 1;
      for (std::size_t k = column; k < column + span; ++k) {
        taken[k] = 1;
        coming[k] = std::max(coming[k], below);
      }
      column += span;
      if (column >= width) failure = flush();
    }
    if (failure) break;
  }
  if (!failure && any) failure = flush();
  if (records_written_) writer_.end_table();
  reset();
  return failure;
}

std::optional<RowFailure> AsciiDocReader::write_row(std::vector<const Cell*>& row,
                                                    std::uint64_t number) {
  const std::uint64_t limit = kGridCellsPerByte * block_bytes_ + kGridFreeCells;
  if (row.size() > limit - std::min(limit, table_cells_))
    return RowFailure{Failure::too_many_cells, number, {}};
  table_cells_ += row.size();
  invalid_lines_.clear();
  writer_.begin_record(number);
  for (const Cell* cell : row) {
    pieces_.clear();
    std::uint64_t line = cell != nullptr ? cell->number : number;
    if (cell != nullptr) {
      const std::string_view text = cell->text;
      for (std::size_t from = 0;;) {
        const std::size_t to = text.find('\n', from);
        const std::string_view piece = trim(
            text.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
        pieces_.push_back(piece);
        if (!writer_.transcodes() && !is_character_data(encoding_, piece))
          invalid_lines_.push_back(line);
        if (to == std::string_view::npos) break;
        from = to + 1;
        ++line;
      }
    }
    if (pieces_.empty()) pieces_.emplace_back();
    if (auto error = writer_.write_cell(pieces_.data(), pieces_.size(), true, &joiner_)) {
      writer_.abandon_record();
      return RowFailure{error->failure, cell != nullptr ? cell->number : number,
                        std::move(error->detail)};
    }
  }
  writer_.end_record();
  ++records_;
  records_written_ = true;
  warn_of_invalid_lines(invalid_lines_, warnings_);
  return std::nullopt;
}

}  // namespace vemaru::detail
