#include "grid/reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "grid/chars.h"
#include "kernels/chars.h"
#include "kernels/widths.h"

namespace vemaru::detail {

void warn_of_invalid_lines(std::vector<std::uint64_t>& lines, std::vector<Warning>& warnings) {
  if (lines.empty()) return;  // most records
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  for (const std::uint64_t line : lines) warnings.push_back({Warning::Kind::invalid_bytes, line});
  lines.clear();
}

GridReader::GridReader(Encoding encoding, bool one_line, Joiner joiner, RecordWriter& writer)
    : encoding_(encoding),
      one_line_(one_line),
      joiner_(std::move(joiner)),
      writer_(writer),
      frames_(encoding) {}

std::optional<RowFailure> GridReader::read_frame_lines() {
  for (const SymbolFrames::Out& line : frame_lines_)
    if (auto failure = read_line(line.bytes, line.number)) return failure;
  return std::nullopt;
}

std::optional<RowFailure> GridReader::take_line(std::string_view bytes, std::uint64_t number) {
  switch (asciidoc_.take(bytes, number)) {
    case AsciiDocReader::Take::passed:
      break;
    case AsciiDocReader::Take::held:
      return std::nullopt;
    case AsciiDocReader::Take::closed:
      return write_asciidoc();
    case AsciiDocReader::Take::dropped:
      if (auto failure = read_dropped()) return failure;
      // The line after the block may open another.
      return take_line(bytes, number);
  }
  return take_grid_line(bytes, number);
}

std::optional<RowFailure> GridReader::read_dropped() {
  std::optional<RowFailure> failure;
  for (std::size_t i = 0; i < asciidoc_.dropped_lines() && !failure; ++i) {
    // A delimiter is no line of any other table.
    delimiter_ = i == 0;
    failure = take_grid_line(asciidoc_.dropped_line(i), asciidoc_.dropped_number(i));
  }
  delimiter_ = false;
  asciidoc_.clear_dropped();
  return failure;
}

std::optional<RowFailure> GridReader::write_asciidoc() {
  // The block stands where its opening delimiter, a line of prose, would:
  // it ends every table before it.
  delimiter_ = true;
  auto failure = take_grid_line(asciidoc_.dropped_line(0), asciidoc_.dropped_number(0));
  delimiter_ = false;
  if (failure) {
    asciidoc_.clear_dropped();
    return failure;
  }
  return asciidoc_.write();
}

std::optional<RowFailure> GridReader::take_grid_line(std::string_view bytes, std::uint64_t number) {
  const bool taken = frames_.take(bytes, number, frame_lines_);
  if (!frame_lines_.empty()) {
    // Of the lines a frame held, only the line in hand may be a delimiter.
    const bool delimiter = delimiter_;
    std::optional<RowFailure> failure;
    for (const SymbolFrames::Out& line : frame_lines_) {
      delimiter_ = delimiter && line.number == number;
      if ((failure = read_line(line.bytes, line.number))) break;
    }
    delimiter_ = delimiter;
    if (failure) return failure;
  }
  if (taken) return std::nullopt;
  return read_line(bytes, number);
}

std::optional<RowFailure> GridReader::read_line(std::string_view bytes, std::uint64_t number) {
  classify_grid_line(encoding_, bytes, scratch_, line_);
  if (delimiter_) line_.kind = GridLineKind::prose;
  if (names_pending_) {
    take_names();
  } else if (one_name_ && !frozen_) {
    const bool keeps = line_.kind == GridLineKind::prose ||
                       (line_.kind == GridLineKind::rule ? line_.bottom : padded_one_column());
    if (!keeps) drop_one_name();
  }
  // Names in an ASCII border are a rule only where a table starts.
  if (line_.named_only && in_table()) line_.kind = GridLineKind::prose;
  if (inner_.pending) {
    if (auto failure = settle_dashes(true)) return failure;
  }
  if (line_.kind != GridLineKind::prose) {
    if (auto failure = column_rules_.end()) return failure;
    // Lines of tabled's dots style make a table of their own, apart from
    // others, with the lines whose : stand at the same columns: a : out of
    // line (a colon in prose beside the table) is none of its bars.
    const bool apart = line_.colons != colons_ || (colons_ && line_.marks != colon_marks_);
    if (in_table() && apart) {
      if (auto failure = end_table()) return failure;
    }
    if (!in_table()) {
      colons_ = line_.colons;
      if (colons_) colon_marks_ = line_.marks;
    }
  }
  // What follows the table inside an outer box, up to the box's bottom
  // rule, is the box's: no records.
  if (box_ && !in_table()) {
    if (in_box()) {
      if (line_.kind == GridLineKind::rule) box_ = false;
      return std::nullopt;
    }
    // Another table inside the box, or the box is over.
    box_ = line_.kind == GridLineKind::rule && line_.top;
  } else if (box_ && line_.kind == GridLineKind::prose) {
    box_ = false;
  }
  // A line of - alone that reaches from the first bar to the last of a
  // table of bars alone rules its rows off (ConsoleTables' default format):
  // the table goes on past it.
  if (line_.kind == GridLineKind::prose && !frozen_ && dashes_under_bars()) return std::nullopt;
  // An unbroken rule under a table of inner bars (under its heading, most
  // often) is held back: the next line tells whether the table goes on.
  if (line_.kind == GridLineKind::prose && !frozen_ && rule_under_inner_bars()) {
    inner_.pending = true;
    inner_.pending_text.assign(line_.text);
    inner_.pending_number = number;
    inner_.pending_size = bytes.size();
    return std::nullopt;
  }
  switch (line_.kind) {
    case GridLineKind::prose: {
      const bool after_table_line = in_table();
      auto failure = end_table();
      tree_line_ = line_.tree && after_table_line && ended_table_ ? number : 0;
      if (failure) return failure;
      return column_rules_.take(line_.text, number, bytes.size());
    }
    case GridLineKind::rule: {
      if (line_.top && in_table()) {
        // An outer box's title and the lines under it are no records of
        // the table inside it, nor a table of their own.
        if (!frozen_ && heads_box()) {
          box_ = true;
          box_first_ = held_.front().reach_first;
          box_last_ = held_.front().reach_last;
          other_box_first_ = held_.front().other_reach_first;
          other_box_last_ = held_.front().other_reach_last;
          clear_held();
          settle_tree_line(false);
        }
        if (auto failure = end_table()) return failure;
      }
      const bool starts = !in_table();
      if (auto failure = add(number, bytes.size())) return failure;
      if (starts && !frozen_ && !line_.names.empty() &&
          (line_.marks.size() >= 3 || (line_.unicode && line_.marks.size() == 2))) {
        // The texts between its junctions may name the columns: the next line tells.
        names_pending_ = true;
        names_only_ = line_.named_only;
        names_text_.assign(line_.text);
        names_ = line_.names;
      } else if (line_.named_only) {
        // Held past what a table may hold at once: a line of text, as it reads alone.
        return end_table();
      }
      if (line_.bottom) return end_table();
      return std::nullopt;
    }
    case GridLineKind::content:
      return add(number, bytes.size());
  }
  return std::nullopt;
}

void GridReader::take_names() {
  names_pending_ = false;
  if (held_.size() != 1 || frozen_) return;
  const Held rule = held_.front();
  const auto from = static_cast<std::ptrdiff_t>(rule.first_mark);
  const auto to = from + static_cast<std::ptrdiff_t>(rule.mark_count);
  const bool aligned = line_.kind == GridLineKind::content &&
                       (std::equal(marks_.begin() + from, marks_.begin() + to, line_.marks.begin(),
                                   line_.marks.end()) ||
                        std::equal(other_marks_.begin() + from, other_marks_.begin() + to,
                                   line_.other_marks.begin(), line_.other_marks.end()));
  // One text alone in a border is its title, wherever it stands.
  std::size_t named = 0;
  std::size_t last_segment = 0;
  for (const GridPiece& name : names_) {
    const auto segment = static_cast<std::size_t>(
        std::lower_bound(marks_.begin() + from, marks_.begin() + to, name.column) -
        (marks_.begin() + from));
    if (segment == 0 || segment == rule.mark_count) continue;
    named += segment != last_segment ? 1 : 0;
    last_segment = segment;
  }
  // One text over one column names it when it sits as ClickHouse puts a
  // name and the line below is padded as its rows are.
  const bool one_name = named == 1 && rule.mark_count == 2 && rule.unicode && aligned &&
                        names_.size() == 1 && names_one_column(names_.front()) &&
                        padded_one_column();
  if (!aligned || (named < 2 && !one_name)) {
    // A title, as it reads alone; in ASCII style, text.
    if (names_only_) {
      clear_held();
      table_bytes_ = 0;
    }
    return;
  }
  // The names are a content line ruled off from the body by the rule again.
  Held names = rule;
  names.kind = GridLineKind::content;
  names.unicode = false;
  names.pipe = false;
  names.first_mark = marks_.size();
  names.first_piece = pieces_.size();
  names.text_offset = text_.size();
  for (std::size_t k = 0; k < rule.mark_count; ++k) {
    const std::uint32_t at = marks_[rule.first_mark + k];
    const std::uint32_t other = other_marks_[rule.first_mark + k];
    marks_.push_back(at);
    other_marks_.push_back(other);
  }
  pieces_.resize(pieces_.size() + rule.mark_count + 1);
  for (const GridPiece& name : names_) {
    // The segment between the junctions before and after it.
    const auto before = static_cast<std::size_t>(
        std::lower_bound(marks_.begin() + from, marks_.begin() + to, name.column) -
        (marks_.begin() + from));
    if (before == 0 || before == rule.mark_count) continue;
    GridPiece& piece = pieces_[names.first_piece + before];
    if (piece.has_text()) {
      piece.end = name.end;
      piece.wide_blank = true;
    } else {
      piece = name;
    }
  }
  text_.append(names_text_);
  held_.push_back(names);
  Held under = rule;
  under.first_mark = marks_.size();
  for (std::size_t k = 0; k < rule.mark_count; ++k) {
    const std::uint32_t at = marks_[rule.first_mark + k];
    const std::uint32_t other = other_marks_[rule.first_mark + k];
    marks_.push_back(at);
    other_marks_.push_back(other);
  }
  held_.push_back(under);
  // Two lines more: the names and the rule under them again.
  held_bytes_ += names_text_.size() + 2 * kGridLineCost + 2 * kGridMarkCost * rule.mark_count;
  one_name_ = one_name;
}

bool GridReader::names_one_column(const GridPiece& name) const {
  // The characters of the border in order: spaces, the corner, the fill with
  // the name in it, the corner, spaces.
  const auto* const begin = reinterpret_cast<const unsigned char*>(names_text_.data());
  const auto* const end = begin + names_text_.size();
  std::size_t box_before = 0;  // box-drawing characters before the name
  std::size_t box_after = 0;
  bool flush_before = false;  // the character right before the name is one of them
  bool flush_after = false;
  bool spaced = false;  // a space inside the name
  for (const unsigned char* p = begin; p < end;) {
    const GridChar c = grid_char(encoding_, p, end);
    const auto at = static_cast<std::uint32_t>(p - begin);
    const bool space = *p == ' ' || *p == '\t' ||
                       (c.arms == 0 && c.size > 1 && c.width == 2 &&
                        (encoding_ == Encoding::utf8 ? p[0] == 0xE3 && p[1] == 0x80 && p[2] == 0x80
                                                     : p[0] == 0x81 && p[1] == 0x40));
    if (at < name.begin) {
      if (c.arms != 0) ++box_before;
      flush_before = c.arms != 0;
    } else if (at < name.end) {
      spaced |= space;
    } else {
      if (at == name.end) flush_after = c.arms != 0;
      if (c.arms != 0) ++box_after;
    }
    p += c.size;
  }
  return flush_before && flush_after && !spaced && (box_before == 2 || box_after == 2);
}

bool GridReader::padded_one_column() const {
  if (line_.kind != GridLineKind::content || line_.pieces.size() != 3) return false;
  const GridPiece& cell = line_.pieces[1];
  if (!cell.has_text() || line_.pieces[0].has_text() || line_.pieces[2].has_text()) return false;
  const std::string_view text = line_.text;
  const bool left = cell.begin >= 2 && text[cell.begin - 1] == ' ' && text[cell.begin - 2] != ' ';
  const bool right =
      cell.end + 1 < text.size() && text[cell.end] == ' ' && text[cell.end + 1] != ' ';
  return left || right;
}

void GridReader::drop_one_name() {
  one_name_ = false;
  if (held_.size() < 3) return;
  // The names and the rule under them again, held right after the rule.
  const std::size_t count = held_[0].mark_count;
  held_.erase(held_.begin() + 1, held_.begin() + 3);
  held_bytes_ -= names_text_.size() + 2 * kGridLineCost + 2 * kGridMarkCost * count;
}

std::optional<RowFailure> GridReader::take_prose() {
  if (asciidoc_.drop()) {
    if (auto failure = read_dropped()) return failure;
  }
  frames_.finish(frame_lines_);
  if (auto failure = read_frame_lines()) return failure;
  if (inner_.pending) {
    if (auto failure = settle_dashes(false)) return failure;
  }
  if (auto failure = column_rules_.end()) return failure;
  return end_table();
}

std::optional<RowFailure> GridReader::finish() {
  // The end of the source ends what is held as a line of prose would.
  return take_prose();
}

namespace {

// Tells whether a byte of text is 0x80 or more. Most cells are short and
// ASCII: eight bytes at a time, then one at a time.
bool has_high_byte(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t bits = 0;
  for (std::uint64_t word; n >= 8; p += 8, n -= 8) {
    std::memcpy(&word, p, 8);
    bits |= word;
  }
  for (; n > 0; ++p, --n) bits |= static_cast<unsigned char>(*p);
  return (bits & 0x8080808080808080u) != 0;
}

// Swaps the reach, outer frame and split of a line (GridLine or a held
// line) for those of the other width.
template <typename Line>
void swap_reaches(Line& line) {
  std::swap(line.reach_first, line.other_reach_first);
  std::swap(line.reach_last, line.other_reach_last);
  std::swap(line.outer_left, line.other_outer_left);
  std::swap(line.outer_right, line.other_outer_right);
  std::swap(line.split_left, line.other_split_left);
  std::swap(line.split_right, line.other_split_right);
}

// Swaps the positions of a line for those of the other width.
void swap_width(GridLine& line) {
  std::swap(line.marks, line.other_marks);
  for (GridPiece& piece : line.pieces) std::swap(piece.column, piece.other_column);
  swap_reaches(line);
}

}  // namespace

std::optional<RowFailure> GridReader::add(std::uint64_t number, std::size_t raw_size) {
  last_number_ = number;
  table_bytes_ += raw_size + 1;
  if (frozen_) {
    if (layout_.other_width) swap_width(line_);
    return stream(number);
  }
  if (line_.kind == GridLineKind::content) note_inner_bars();
  hold(number);
  held_bytes_ += raw_size + kGridLineCost + kGridMarkCost * line_.marks.size();
  if (held_bytes_ > hold_bytes_) return freeze();
  return std::nullopt;
}

void GridReader::hold(std::uint64_t number) {
  // The costs that add() counts cover what a line takes here.
  static_assert(sizeof(Held) + sizeof(GridPiece) <= kGridLineCost);
  static_assert(2 * sizeof(std::uint32_t) + sizeof(GridPiece) <= kGridMarkCost);
  Held held{line_.kind,
            number,
            marks_.size(),
            line_.marks.size(),
            pieces_.size(),
            text_.size(),
            line_.unicode,
            line_.pipe,
            false,
            line_.reach_first,
            line_.reach_last,
            line_.other_reach_first,
            line_.other_reach_last,
            line_.outer_left,
            line_.outer_right,
            line_.other_outer_left,
            line_.other_outer_right,
            line_.split_left,
            line_.split_right,
            line_.other_split_left,
            line_.other_split_right};
  if (line_.kind == GridLineKind::rule) {
    // Only a rule whose first character could start a comment mark keeps its lead.
    const std::string_view text = line_.text;
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at < text.size() && std::strchr("-/#;*'%!", text[at]) != nullptr && text[at] != '\0')
      for (std::size_t k = 0; k < held.lead.size() && at + k < text.size(); ++k)
        held.lead[k] = text[at + k];
  }
  marks_.insert(marks_.end(), line_.marks.begin(), line_.marks.end());
  other_marks_.insert(other_marks_.end(), line_.other_marks.begin(), line_.other_marks.end());
  if (line_.kind == GridLineKind::content) {
    pieces_.insert(pieces_.end(), line_.pieces.begin(), line_.pieces.end());
    text_.append(line_.text);
  } else if (line_.outer_left != kNoColumn && line_.outer_right != kNoColumn) {
    // A rule between bars may be a line of a table drawn inside a cell:
    // join_inner_tables() takes its text as the cell's.
    held.text = true;
    text_.append(line_.text);
  }
  held_.push_back(held);
}

namespace {

// Empties a buffer and gives its room back when it holds more than 16 KiB.
template <typename Buffer>
void release(Buffer& buffer) {
  if (buffer.capacity() * sizeof(buffer[0]) <= 16 * 1024) return;
  Buffer none;
  buffer.swap(none);
}

}  // namespace

void GridReader::release_room() {
  asciidoc_.release_room();
  if (in_table()) return;
  for (auto* buffer : {&marks_, &other_marks_, &line_.marks, &line_.other_marks}) release(*buffer);
  for (auto* buffer : {&pieces_, &line_.pieces, &line_.names, &names_}) release(*buffer);
  release(held_);
  release(text_);
  scratch_.release();
  frames_.release_room();
  release(frame_lines_);
  release(names_text_);
  release(entries_);
  release(cell_);
  release(cell_from_);
  release(cover_);
}

void GridReader::clear_held() {
  held_.clear();
  marks_.clear();
  other_marks_.clear();
  pieces_.clear();
  text_.clear();
  held_bytes_ = 0;
  one_name_ = false;
  inner_.same = inner_.same_other = inner_.apart = true;
  inner_.first_text = inner_.last_text = inner_.padded = inner_.settled = false;
  inner_.spaced.clear();
  inner_.gaps.clear();
  inner_.lines = inner_.dashes = 0;
}

void GridReader::settle_tree_line(bool table) {
  if (tree_line_ != 0 && table) warnings_.push_back({Warning::Kind::tree_line, tree_line_});
  tree_line_ = 0;
}

std::optional<RowFailure> GridReader::end_table() {
  std::optional<RowFailure> failure;
  ended_table_ = false;
  names_pending_ = false;
  one_name_ = false;
  // Records are written only while a table is held or streams; a table
  // ruled by column rules among the prose lines is told apart by its own reader.
  const bool had_table = in_table();
  if (!frozen_) {
    if (!held_.empty()) {
      bool table = false;
      if (!read_side_by_side(failure, table)) failure = read_held(table);
      settle_tree_line(table);
      ended_table_ = table;
    }
  } else if (passing_) {
    if (passed_.table())
      warnings_.push_back({Warning::Kind::table_not_read, passed_from_, 0, last_number_});
  } else {
    if (!held_.empty()) failure = write_row(0, held_.size());
    ended_table_ = !awaiting_text_;
  }
  // Empty records still counted when the table ends belong to no table.
  clear_held();
  frozen_ = false;
  passing_ = false;
  swapped_ = false;
  awaiting_text_ = false;
  empty_records_ = 0;
  table_bytes_ = 0;
  table_cells_ = 0;
  first_row_ = true;
  if (had_table) writer_.end_table();
  return failure;
}

std::optional<RowFailure> GridReader::freeze() {
  frozen_ = true;
  one_name_ = false;
  layout_ = learn();
  const Signs& signs = layout_.signs;
  if (!layout_.table && signs.rule && signs.shape) {
    // Rows of empty cells so far; the table they begin may have text to come.
    layout_.table = true;
    awaiting_text_ = true;
  }
  passing_ = !layout_.table;
  settle_tree_line(layout_.table && !awaiting_text_);
  if (passing_) {
    passed_ = signs;
    passed_from_ = held_.front().number;
    clear_held();
    return std::nullopt;
  }
  return write_held(false);
}

void GridReader::note_passed() {
  if (line_.kind == GridLineKind::rule) {
    passed_.rule = true;
    return;
  }
  for (const GridPiece& piece : line_.pieces) passed_.text |= piece.has_text();
  passed_.shape |= line_.marks.size() >= 2 ||
                   (line_.pieces.front().has_text() && line_.pieces.back().has_text());
}

std::optional<RowFailure> GridReader::stream(std::uint64_t number) {
  if (passing_) {
    note_passed();
    return std::nullopt;
  }
  if (line_.kind == GridLineKind::rule) {
    if (held_.empty()) return std::nullopt;
    auto failure = write_row(0, held_.size());
    clear_held();
    return failure;
  }
  if (held_.size() >= static_cast<std::size_t>(kMaxRowLines))
    return RowFailure{Failure::too_many_lines, 0, {}};
  hold(number);
  take_in_mark(layout_, held_.back(), text_.size());
  if (layout_.framed) {
    Held& line = held_.back();
    line.mark_count = trim_line(layout_, line.first_mark, line.mark_count, line.first_piece);
  }
  if (layout_.spaced && held_.back().mark_count == layout_.gap_marks) {
    // The line in hand is the last held: its marks and pieces are split in place.
    Held& line = held_.back();
    split_marks_.assign(marks_.begin() + static_cast<std::ptrdiff_t>(line.first_mark),
                        marks_.end());
    split_other_.assign(other_marks_.begin() + static_cast<std::ptrdiff_t>(line.first_mark),
                        other_marks_.end());
    split_pieces_.assign(pieces_.begin() + static_cast<std::ptrdiff_t>(line.first_piece),
                         pieces_.end());
    marks_.swap(split_marks_);
    other_marks_.swap(split_other_);
    pieces_.swap(split_pieces_);
    Held alone = line;
    alone.first_mark = 0;
    alone.first_piece = 0;
    split_marks_.resize(line.first_mark);
    split_other_.resize(line.first_mark);
    split_pieces_.resize(line.first_piece);
    line.mark_count += split_line(layout_, alone, split_marks_, split_other_, split_pieces_);
    marks_.swap(split_marks_);
    other_marks_.swap(split_other_);
    pieces_.swap(split_pieces_);
  }
  if (layout_.ruled) return std::nullopt;
  // A streamed line of columns set apart by spaces is a row, split or not.
  if (held_.size() > 1 && !layout_.spaced && continues(held_.size() - 1)) {
    add_to_row(layout_, held_.size() - 1);
    return std::nullopt;
  }
  std::optional<RowFailure> failure;
  if (held_.size() > 1) {
    failure = write_row(0, held_.size() - 1);
    // The new line starts the next row: moved to the front, in the room
    // the held lines had (a line of a streamed table allocates nothing).
    Held line = held_.back();
    const auto marks_from = static_cast<std::ptrdiff_t>(line.first_mark);
    marks_.erase(marks_.begin(), marks_.begin() + marks_from);
    other_marks_.erase(other_marks_.begin(), other_marks_.begin() + marks_from);
    pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(line.first_piece));
    text_.erase(0, line.text_offset);
    held_.clear();
    held_bytes_ = 0;
    line.first_mark = 0;
    line.first_piece = 0;
    line.text_offset = 0;
    held_.push_back(line);
  }
  if (layout_.continued || (!layout_.spaced && spans(layout_, held_[0]))) {
    start_row(layout_, 0);
  } else {
    if (!failure) failure = write_row(0, 1);
    clear_held();
  }
  return failure;
}

void GridReader::rule_junctions(const std::vector<std::uint32_t>& marks,
                                std::vector<std::uint32_t>& junctions) const {
  junctions.clear();
  const Held* last = nullptr;  // the last rule taken: most rules repeat it
  for (const Held& line : held_) {
    if (line.kind != GridLineKind::rule) continue;
    const auto from = marks.begin() + static_cast<std::ptrdiff_t>(line.first_mark);
    const auto to = from + static_cast<std::ptrdiff_t>(line.mark_count);
    if (last && last->mark_count == line.mark_count &&
        std::equal(from, to, marks.begin() + static_cast<std::ptrdiff_t>(last->first_mark)))
      continue;
    junctions.insert(junctions.end(), from, to);
    last = &line;
  }
  std::sort(junctions.begin(), junctions.end());
}

bool GridReader::decide_width() {
  // The junctions of the rules in either width, and how many separators of
  // the content lines stand at one of them.
  std::size_t hits[2] = {0, 0};
  // Lines without ambiguous characters (most ASCII tables) stand alike in both.
  if (marks_ == other_marks_) return false;
  for (int w = 0; w < 2; ++w) {
    const std::vector<std::uint32_t>& marks = w == 0 ? marks_ : other_marks_;
    rule_junctions(marks, junctions_);
    junctions_.erase(std::unique(junctions_.begin(), junctions_.end()), junctions_.end());
    // A line's separators ascend, so one walk along the junctions finds them
    // all; a separator left of the one before starts the walk again.
    const std::uint32_t* const junctions = junctions_.data();
    const std::size_t count = junctions_.size();
    for (const Held& line : held_) {
      if (line.kind != GridLineKind::content) continue;
      const std::uint32_t* mark = marks.data() + line.first_mark;
      std::size_t j = 0;
      std::uint32_t before = 0;
      for (std::size_t k = 0; k < line.mark_count; ++k) {
        const std::uint32_t at = mark[k];
        if (at < before) j = 0;
        before = at;
        while (j < count && junctions[j] < at) ++j;
        hits[w] += j < count && junctions[j] == at;
      }
    }
  }
  if (hits[1] <= hits[0]) return false;
  std::swap(marks_, other_marks_);
  for (GridPiece& piece : pieces_) std::swap(piece.column, piece.other_column);
  for (Held& line : held_) swap_reaches(line);
  return true;
}

void GridReader::frame(Layout& layout) {
  bool any = false;
  for (const Held& line : held_) {
    if (line.kind != GridLineKind::rule) continue;
    layout.frame_first = any ? std::min(layout.frame_first, line.reach_first) : line.reach_first;
    layout.frame_last = any ? std::max(layout.frame_last, line.reach_last) : line.reach_last;
    any = true;
  }
  layout.framed = any;
  if (!any) return;
  // The bars of an outer frame, which rules show standing alone beside their reach.
  for (const Held& line : held_) {
    if (line.kind != GridLineKind::rule) continue;
    if (line.outer_left != kNoColumn && line.outer_left < layout.frame_first)
      layout.outer_left = layout.outer_left == kNoColumn
                              ? line.outer_left
                              : std::max(layout.outer_left, line.outer_left);
    if (line.outer_right != kNoColumn && line.outer_right > layout.frame_last)
      layout.outer_right = std::min(layout.outer_right, line.outer_right);
  }
  for (const Held& line : held_) {
    if (line.kind != GridLineKind::rule) continue;
    for (std::size_t k = 0; k < line.mark_count; ++k) {
      layout.left_border |= marks_[line.first_mark + k] == layout.frame_first;
      layout.right_border |= marks_[line.first_mark + k] == layout.frame_last;
    }
  }
  for (Held& line : held_) {
    if (line.kind == GridLineKind::rule) {
      // A rule keeps its junctions within the outer frame.
      std::size_t kept = 0;
      for (std::size_t k = 0; k < line.mark_count; ++k) {
        const std::uint32_t at = marks_[line.first_mark + k];
        if (outside(layout, at)) continue;
        marks_[line.first_mark + kept] = at;
        other_marks_[line.first_mark + kept] = other_marks_[line.first_mark + k];
        ++kept;
      }
      line.mark_count = kept;
      continue;
    }
    line.mark_count = trim_line(layout, line.first_mark, line.mark_count, line.first_piece);
  }
}

std::size_t GridReader::trim_line(const Layout& layout, std::size_t first_mark, std::size_t count,
                                  std::size_t first_piece) {
  const std::uint32_t* marks = marks_.data() + first_mark;
  GridPiece* pieces = pieces_.data() + first_piece;
  // Separators of an outer frame are none of this table's.
  std::size_t a = 0;
  std::size_t b = count;
  while (a < count && outside(layout, marks[a])) ++a;
  while (b > a && outside(layout, marks[b - 1])) --b;
  if (a == b) {
    pieces[0] = GridPiece{};
    return 0;
  }
  // Text before a separator on the left edge of the frame, or after one on its
  // right edge, stands outside the table: a note beside it. Where a rule has
  // a junction on the edge (a border), a bar a column inside it is on it too
  // (a line drawn a column short, or rules a column too long).
  const bool before = a == 0 && marks[0] != layout.frame_first &&
                      !(layout.left_border && marks[0] == layout.frame_first + 1);
  const bool after = b == count && marks[count - 1] != layout.frame_last &&
                     !(layout.right_border && marks[count - 1] + 1 == layout.frame_last);
  const GridPiece first = before ? pieces[0] : GridPiece{};
  const GridPiece last = after ? pieces[count] : GridPiece{};
  const std::size_t kept = b - a;
  // Most lines keep their first mark: nothing moves.
  if (a > 0) {
    for (std::size_t k = 0; k < kept; ++k) {
      marks_[first_mark + k] = marks_[first_mark + a + k];
      other_marks_[first_mark + k] = other_marks_[first_mark + a + k];
    }
    for (std::size_t k = 1; k < kept; ++k) pieces[k] = pieces[a + k];
  }
  pieces[0] = first;
  pieces[kept] = last;
  return kept;
}

std::optional<RowFailure> GridReader::read_held(bool& table) {
  layout_ = learn();
  table = layout_.table;
  if (!table) return std::nullopt;
  // A tree's line before the table is named before the table's own warnings.
  settle_tree_line(true);
  return write_held(true);
}

bool GridReader::read_side_by_side(std::optional<RowFailure>& failure, bool& table) {
  // The width first: the gaps are where the rules' characters stand.
  swapped_ = decide_width();
  width_decided_ = true;
  std::uint32_t left_end = 0;             // the last column of a left part
  std::uint32_t right_start = kNoColumn;  // the first column of a right part
  bool rules = false;
  for (const Held& line : held_) {
    if (line.kind != GridLineKind::rule || line.split_left == kNoColumn) continue;
    left_end = std::max(left_end, line.split_left);
    right_start = std::min(right_start, line.split_right);
    rules = true;
  }
  if (!rules || left_end >= right_start) return false;
  // A rule without a gap is one table's alone (the right one's bottom rule,
  // below the left one's end): it stands wholly on one side of the gap.
  for (const Held& line : held_)
    if (line.kind == GridLineKind::rule && line.split_left == kNoColumn &&
        line.reach_last > left_end && line.reach_first < right_start)
      return false;
  width_decided_ = false;
  // Each part keeps, of every line, the marks within its columns and the
  // pieces between them, with the pieces beside them as text outside.
  const std::vector<Held> held = held_;
  const std::vector<std::uint32_t> marks = marks_;
  const std::vector<std::uint32_t> other = other_marks_;
  const std::vector<GridPiece> pieces = pieces_;
  const std::string text = text_;
  const std::size_t warned = warnings_.size();
  table = false;
  for (int part = 0; part < 2 && !failure; ++part) {
    const std::uint32_t low = part == 0 ? 0 : right_start;
    const std::uint32_t high = part == 0 ? left_end : kNoColumn;
    held_.clear();
    marks_.clear();
    other_marks_.clear();
    pieces_.clear();
    text_ = text;
    for (Held line : held) {
      std::size_t a = 0;
      std::size_t b = line.mark_count;
      while (a < b && marks[line.first_mark + a] < low) ++a;
      while (b > a && marks[line.first_mark + b - 1] > high) --b;
      if (a == b) continue;  // a line of the other table alone
      const std::size_t first_mark = marks_.size();
      const std::size_t first_piece = pieces_.size();
      for (std::size_t k = a; k < b; ++k) {
        marks_.push_back(marks[line.first_mark + k]);
        other_marks_.push_back(other[line.first_mark + k]);
      }
      if (line.kind == GridLineKind::content)
        for (std::size_t p = a; p <= b; ++p) pieces_.push_back(pieces[line.first_piece + p]);
      if (line.kind == GridLineKind::rule) {
        if (part == 0) {
          line.reach_last = line.split_left;
        } else {
          line.reach_first = line.split_right;
        }
        line.outer_left = line.outer_right = kNoColumn;
      }
      line.first_mark = first_mark;
      line.mark_count = b - a;
      line.first_piece = first_piece;
      held_.push_back(line);
    }
    if (held_.empty()) continue;
    first_row_ = true;
    bool part_table = false;
    failure = read_held(part_table);
    table |= part_table;
    if (part == 0) writer_.end_table();
  }
  // The right table's lines are the left one's: their warnings go in line order.
  std::stable_sort(warnings_.begin() + static_cast<std::ptrdiff_t>(warned), warnings_.end(),
                   [](const Warning& a, const Warning& b) { return a.line < b.line; });
  return true;
}

bool GridReader::dashes_under_bars() const {
  if (held_.empty()) return false;
  for (const Held& line : held_)
    if (line.kind != GridLineKind::content) return false;
  const Held& last = held_.back();
  if (last.mark_count < 3 || pieces_[last.first_piece].has_text() ||
      pieces_[last.first_piece + last.mark_count].has_text())
    return false;
  // Spaces, three - or more, spaces.
  const std::string_view text = line_.text;
  std::uint32_t column = 0;
  std::size_t i = 0;
  for (; i < text.size() && (text[i] == ' ' || text[i] == '\t'); ++i)
    column = text[i] == '\t' ? next_tab_stop(column) : column + 1;
  const std::size_t dashes = i;
  while (i < text.size() && text[i] == '-') ++i;
  if (i - dashes < 3) return false;
  const auto end_column = static_cast<std::uint32_t>(column + (i - dashes) - 1);
  for (; i < text.size(); ++i)
    if (text[i] != ' ' && text[i] != '\t') return false;
  const std::uint32_t first = marks_[last.first_mark];
  const std::uint32_t final = marks_[last.first_mark + last.mark_count - 1];
  const auto near = [](std::uint32_t a, std::uint32_t b) {
    return (a > b ? a - b : b - a) <= kGridSnapColumns;
  };
  return near(column, first) && near(end_column, final);
}

namespace {

// Finds an unbroken rule in a line of prose: spaces (or a comment mark), a
// run of three or more of one of - = ─ ━, spaces. Sets the display column of
// its first character and of its last, a box-drawing character counted two
// columns wide (the wider of the two widths).
bool unbroken_rule(Encoding encoding, std::string_view text, std::uint32_t& first,
                   std::uint32_t& last) {
  std::size_t i = 0;
  std::uint32_t column = 0;
  if (const LeadingMark mark = leading_mark(encoding, text); mark.end > 0) {
    i = mark.end;
    column = mark.column + (mark.end - mark.begin);
  }
  for (; i < text.size() && (text[i] == ' ' || text[i] == '\t'); ++i)
    column = text[i] == '\t' ? next_tab_stop(column) : column + 1;
  const bool utf8 = encoding == Encoding::utf8;
  std::string_view unit;
  const std::string_view rest = text.substr(i);
  if (rest.starts_with('-') || rest.starts_with('=')) {
    unit = rest.substr(0, 1);
  } else {
    // ─ and ━ in UTF-8 and in code page 932.
    static constexpr std::string_view kBoxes[2][2] = {{"\xE2\x94\x80", "\xE2\x94\x81"},
                                                      {"\x84\x9F", "\x84\xAA"}};
    for (const std::string_view box : kBoxes[utf8 ? 0 : 1])
      if (rest.starts_with(box)) unit = box;
  }
  if (unit.empty()) return false;
  std::uint32_t count = 0;
  for (; text.substr(i).starts_with(unit); i += unit.size()) ++count;
  for (; i < text.size(); ++i)
    if (text[i] != ' ' && text[i] != '\t') return false;
  if (count < 3) return false;
  first = column;
  last = column + count * (unit.size() == 1 ? 1 : 2) - 1;
  return true;
}

}  // namespace

bool GridReader::rule_under_inner_bars() const {
  const InnerBars& s = inner_;
  // A bar after every column, none before the first (TDengine's taos), is ruled the same.
  if (held_.empty() || s.lines != held_.size() || !(s.same || s.same_other) || !s.apart ||
      !s.first_text || (!s.last_text && s.spaced.size() < 2))
    return false;
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  if (!unbroken_rule(encoding_, line_.text, first, last)) return false;
  const Held& line = held_.front();
  const std::size_t f = line.first_mark;
  const std::size_t l = f + line.mark_count - 1;
  return (first < marks_[f] || first < other_marks_[f]) &&
         (last >= marks_[l] || last >= other_marks_[l]);
}

namespace {

// Tells whether a line's marks are the heading's [from, to), or, where
// shifted is allowed, each one column left of it: taos pads a row's first
// cell one place short of its heading's.
bool heading_marks(std::vector<std::uint32_t>::const_iterator from,
                   std::vector<std::uint32_t>::const_iterator to,
                   const std::vector<std::uint32_t>& marks, bool shifted) {
  if (std::equal(from, to, marks.begin(), marks.end())) return true;
  return shifted && std::equal(from, to, marks.begin(), marks.end(),
                               [](std::uint32_t a, std::uint32_t b) { return b + 1 == a; });
}

}  // namespace

std::optional<RowFailure> GridReader::settle_dashes(bool line_in_hand) {
  inner_.pending = false;
  if (line_in_hand && !frozen_ && !held_.empty() && line_.kind == GridLineKind::content) {
    const Held& first = held_.front();
    const auto from = static_cast<std::ptrdiff_t>(first.first_mark);
    const auto to = from + static_cast<std::ptrdiff_t>(first.mark_count);
    const bool shifted = !inner_.last_text;
    if ((inner_.same &&
         heading_marks(marks_.begin() + from, marks_.begin() + to, line_.marks, shifted)) ||
        (inner_.same_other && heading_marks(other_marks_.begin() + from, other_marks_.begin() + to,
                                            line_.other_marks, shifted))) {
      ++inner_.dashes;
      return std::nullopt;
    }
  }
  // The table ended above the rule, which reads as the prose it is.
  const std::string text = std::move(inner_.pending_text);
  auto failure = end_table();
  tree_line_ = 0;
  if (failure) return failure;
  return column_rules_.take(text, inner_.pending_number, inner_.pending_size);
}

void GridReader::note_inner_bars() {
  InnerBars& s = inner_;
  const std::vector<std::uint32_t>& marks = line_.marks;
  const std::vector<std::uint32_t>& other = line_.other_marks;
  const std::size_t k = marks.size();
  if (held_.empty()) {
    // A content line may hold no marks: no bars to line up.
    s.apart = k > 0;
    for (std::size_t j = 1; j < k; ++j)
      s.apart &= marks[j] >= marks[j - 1] + 2 && other[j] >= other[j - 1] + 2;
    s.spaced.assign(k, 0);
    s.gaps.assign(2 * k, kNoColumn);
    s.settled = false;
  } else {
    const Held& first = held_.front();
    const auto from = static_cast<std::ptrdiff_t>(first.first_mark);
    const auto to = from + static_cast<std::ptrdiff_t>(first.mark_count);
    const bool content = first.kind == GridLineKind::content;
    // Below the rule of a table of bars after its columns, a row may stand a column left.
    const bool shifted = s.dashes > 0 && !s.last_text;
    s.same = s.same && content &&
             heading_marks(marks_.begin() + from, marks_.begin() + to, marks, shifted);
    s.same_other =
        s.same_other && content &&
        heading_marks(other_marks_.begin() + from, other_marks_.begin() + to, other, shifted);
  }
  ++s.lines;
  if (!(s.same || s.same_other) || s.spaced.size() != k) return;
  const std::vector<GridPiece>& pieces = line_.pieces;
  const std::string_view text = line_.text;
  s.first_text |= pieces.front().has_text();
  s.last_text |= pieces.back().has_text();
  // Most tables pad their cells: a few lines settle what the spaces beside the bars tell.
  if (s.settled) return;
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  // The spaces between a bar and the text beside it, against the first line's.
  const auto note_gap = [&](std::uint32_t& seen, std::uint32_t gap) {
    if (seen == kNoColumn) seen = gap;
    s.padded |= seen != gap;
  };
  for (std::size_t j = 0; j < k; ++j) {
    const GridPiece& before = pieces[j];
    const GridPiece& after = pieces[j + 1];
    s.spaced[j] |= !before.has_text() || space(text[before.end]) || !after.has_text() ||
                   space(text[after.begin - 1]);
    if (before.has_text()) {
      std::uint32_t gap = 0;
      while (space(text[before.end + gap])) ++gap;
      note_gap(s.gaps[2 * j], gap);
    }
    if (after.has_text()) {
      std::uint32_t gap = 0;
      while (space(text[after.begin - 1 - gap])) ++gap;
      note_gap(s.gaps[2 * j + 1], gap);
    }
  }
  s.settled = s.padded && std::find(s.spaced.begin(), s.spaced.end(), 0) == s.spaced.end();
}

bool GridReader::inner_bars() const {
  const InnerBars& s = inner_;
  if (held_.empty() || s.lines != held_.size() || !(s.same || s.same_other) || !s.apart ||
      !s.first_text || !s.padded ||
      std::find(s.spaced.begin(), s.spaced.end(), 0) != s.spaced.end())
    return false;
  // Bars after the columns alone need the rule under the heading to tell them from prose.
  if (!s.last_text) return s.dashes > 0 && s.spaced.size() >= 2 && s.lines >= 2;
  if (s.dashes > 0) return s.lines >= 2;
  return s.spaced.size() >= 2 && s.lines >= 3;
}

namespace {

// Tells whether two columns stand within kGridSnapColumns of each other.
bool close_to(std::uint32_t a, std::uint32_t b) {
  return (a > b ? a - b : b - a) <= kGridSnapColumns;
}

}  // namespace

bool GridReader::heads_box() const {
  const Held& top = held_.front();
  if (top.kind != GridLineKind::rule || !top.unicode || top.mark_count != 2) return false;
  for (const Held& line : held_) {
    if (line.kind == GridLineKind::rule) {
      if (line.mark_count != 2 || line.reach_first != top.reach_first ||
          line.reach_last != top.reach_last)
        return false;
    } else if (line.mark_count != 2 || pieces_[line.first_piece].has_text() ||
               pieces_[line.first_piece + 2].has_text()) {
      return false;
    }
  }
  const auto under = [](std::uint32_t left, std::uint32_t right, std::uint32_t first,
                        std::uint32_t last) {
    return left != kNoColumn && right != kNoColumn && close_to(left, first) &&
           close_to(right, last);
  };
  return under(line_.outer_left, line_.outer_right, top.reach_first, top.reach_last) ||
         under(line_.other_outer_left, line_.other_outer_right, top.other_reach_first,
               top.other_reach_last);
}

bool GridReader::in_box() const {
  if (line_.kind == GridLineKind::rule)
    return line_.bottom && line_.marks.size() == 2 &&
           ((close_to(line_.reach_first, box_first_) && close_to(line_.reach_last, box_last_)) ||
            (close_to(line_.other_reach_first, other_box_first_) &&
             close_to(line_.other_reach_last, other_box_last_)));
  return line_.kind == GridLineKind::content && line_.marks.size() == 2 &&
         !line_.pieces.front().has_text() && !line_.pieces.back().has_text() &&
         (close_to(line_.marks[0], box_first_) || close_to(line_.other_marks[0], other_box_first_));
}

bool GridReader::barred() const {
  std::size_t lines = 0;
  for (const Held& line : held_) {
    if (line.kind == GridLineKind::rule) return false;
    if (line.mark_count < 3 || pieces_[line.first_piece].has_text() ||
        pieces_[line.first_piece + line.mark_count].has_text())
      return false;
    ++lines;
  }
  return lines >= 2;
}

bool GridReader::merge_doubled_bars() {
  for (const Held& line : held_)
    if (line.kind == GridLineKind::rule) return false;
  bool merged = false;
  for (Held& line : held_) {
    const std::size_t n = line.mark_count;
    if (n < 4 || n % 2 != 0) continue;
    bool doubled = true;
    for (std::size_t k = 0; k < n && doubled; k += 2) {
      const std::size_t m = line.first_mark + k;
      doubled = marks_[m + 1] == marks_[m] + 1 && other_marks_[m + 1] == other_marks_[m] + 1 &&
                !pieces_[line.first_piece + k + 1].has_text();
    }
    if (!doubled) continue;
    // Each pair is one bar at its first: the pieces between pairs are the cells.
    for (std::size_t k = 0; k < n / 2; ++k) {
      marks_[line.first_mark + k] = marks_[line.first_mark + 2 * k];
      other_marks_[line.first_mark + k] = other_marks_[line.first_mark + 2 * k];
    }
    for (std::size_t p = 0; p <= n / 2; ++p)
      pieces_[line.first_piece + p] = pieces_[line.first_piece + 2 * p];
    line.mark_count = n / 2;
    merged = true;
  }
  return merged;
}

bool GridReader::merge_bar_pairs() {
  // The pair a line holds at column at, by the index of its first bar, or SIZE_MAX.
  const auto pair_at = [&](const Held& line, std::uint32_t at) {
    for (std::size_t k = 0; k + 1 < line.mark_count; ++k) {
      const std::size_t m = line.first_mark + k;
      if (marks_[m] != at && other_marks_[m] != at) continue;
      if (marks_[m + 1] != marks_[m] + 1 || other_marks_[m + 1] != other_marks_[m] + 1)
        return SIZE_MAX;
      if (line.kind == GridLineKind::content && pieces_[line.first_piece + k + 1].has_text())
        return SIZE_MAX;
      return k;
    }
    return SIZE_MAX;
  };
  bool merged = false;
  for (const Held& rule : held_) {
    if (rule.kind != GridLineKind::rule || rule.unicode || rule.pipe) continue;
    for (std::size_t k = 0; k + 1 < rule.mark_count; ++k) {
      const std::size_t m = rule.first_mark + k;
      if (marks_[m + 1] != marks_[m] + 1) continue;
      const std::uint32_t at = marks_[m];
      bool pairs = true;
      bool content = false;
      for (const Held& line : held_) {
        if (line.kind == GridLineKind::rule && (at < line.reach_first || at > line.reach_last))
          continue;
        content |= line.kind == GridLineKind::content;
        if (pair_at(line, at) == SIZE_MAX) {
          pairs = false;
          break;
        }
      }
      if (!pairs || !content) continue;
      // The second bar of each pair goes, with the empty piece before it.
      for (Held& line : held_) {
        const std::size_t j = pair_at(line, at);
        if (j == SIZE_MAX) continue;
        const auto from = static_cast<std::ptrdiff_t>(line.first_mark + j + 1);
        const auto end = static_cast<std::ptrdiff_t>(line.first_mark + line.mark_count);
        std::copy(marks_.begin() + from + 1, marks_.begin() + end, marks_.begin() + from);
        std::copy(other_marks_.begin() + from + 1, other_marks_.begin() + end,
                  other_marks_.begin() + from);
        if (line.kind == GridLineKind::content) {
          const auto piece = static_cast<std::ptrdiff_t>(line.first_piece + j + 1);
          const auto last = static_cast<std::ptrdiff_t>(line.first_piece + line.mark_count + 1);
          std::copy(pieces_.begin() + piece + 1, pieces_.begin() + last, pieces_.begin() + piece);
        }
        --line.mark_count;
      }
      merged = true;
    }
  }
  return merged;
}

bool GridReader::off_rule(const Held& line, const Held& rule) const {
  for (std::size_t k = 0; k < line.mark_count; ++k) {
    for (std::size_t j = 0; j < rule.mark_count; ++j) {
      const auto near = [](std::uint32_t a, std::uint32_t b) {
        return (a > b ? a - b : b - a) <= kGridSnapColumns;
      };
      if (near(marks_[line.first_mark + k], marks_[rule.first_mark + j]) ||
          near(other_marks_[line.first_mark + k], other_marks_[rule.first_mark + j]))
        return false;
    }
  }
  return true;
}

bool GridReader::leave_out_lines_above() {
  std::size_t rule = 0;
  while (rule < held_.size() && held_[rule].kind != GridLineKind::rule) ++rule;
  if (rule == held_.size() || held_[rule].pipe || held_[rule].mark_count == 0) return false;
  std::size_t off = 0;
  while (off < rule && off_rule(held_[off], held_[rule])) ++off;
  // A command line with | before the table (a shell's pipe, SQL's ||): prose.
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(off));
  return off > 0;
}

void GridReader::take_in_mark(const Layout& layout, const Held& line, std::size_t text_end) {
  if (line.kind != GridLineKind::content || layout.rule_first == kNoColumn) return;
  const std::string_view text =
      std::string_view(text_).substr(line.text_offset, text_end - line.text_offset);
  // Most lines start with a bar or a corner, which starts no mark.
  if (text.empty()) return;
  switch (text[0]) {
    case ' ':
    case '\t':
    case '/':
    case '-':
    case '#':
    case ';':
    case '*':
    case '\'':
    case '>':
    case '%':
    case '!':
    case '\xE3':
    case '\x81':
      break;
    default:
      return;
  }
  const LeadingMark mark = leading_mark(encoding_, text);
  if (mark.end == 0 || mark.column < layout.rule_first) return;
  // A diff's - before the table is no cell's text (nor is its +, nor a batch
  // file's REM or ::, which the switch above leaves out).
  if (mark.begin == 0 && mark.end == 1 && text[0] == '-') return;
  GridPiece& first = pieces_[line.first_piece];
  if (!first.has_text()) first.end = mark.end;
  first.begin = mark.begin;
  first.wide_blank = true;
  first.column = first.other_column = mark.column;
}

void GridReader::run_marks_into_rules() {
  bool lead = false;
  for (const Held& line : held_) lead = lead || line.lead[0] != '\0';
  if (!lead) return;
  // The mark every content line starts with, the same bytes at the same column.
  std::string_view shared;
  std::uint32_t column = 0;
  bool content = false;
  for (std::size_t i = held_.size(), text_end = text_.size(); i-- > 0;) {
    if (held_[i].kind != GridLineKind::content) continue;
    const std::string_view text =
        std::string_view(text_).substr(held_[i].text_offset, text_end - held_[i].text_offset);
    text_end = held_[i].text_offset;
    const LeadingMark mark = leading_mark(encoding_, text);
    const std::string_view bytes = text.substr(mark.begin, mark.end - mark.begin);
    if (mark.end == 0 || bytes.size() > 3 ||
        (content && (bytes != shared || mark.column != column)))
      return;
    shared = bytes;
    column = mark.column;
    content = true;
  }
  if (!content) return;
  const auto size = static_cast<std::uint32_t>(shared.size());
  for (Held& line : held_) {
    if (line.kind != GridLineKind::rule || line.mark_count == 0) continue;
    const std::string_view start(line.lead.data(), shared.size());
    // The mark, then the rule's own arm or junction at once.
    if (start != shared || line.reach_first != column || line.other_reach_first != column ||
        marks_[line.first_mark] < column + size || other_marks_[line.first_mark] < column + size)
      continue;
    line.reach_first = line.other_reach_first = column + size;
  }
}

GridReader::Layout GridReader::learn() {
  Layout layout;
  run_marks_into_rules();
  for (const Held& line : held_) {
    if (line.kind == GridLineKind::rule)
      layout.rule_first = std::min({layout.rule_first, line.reach_first, line.other_reach_first});
  }
  // Each content line's text ends where the next one's starts.
  for (std::size_t i = held_.size(), text_end = text_.size(); i-- > 0;) {
    if (held_[i].kind != GridLineKind::content) continue;
    take_in_mark(layout, held_[i], text_end);
    text_end = held_[i].text_offset;
  }
  bool changed = leave_out_lines_above();
  changed = merge_doubled_bars() || changed;
  changed = merge_bar_pairs() || changed;
  // Once decided for the lines held as they stand, deciding again keeps the width.
  layout.other_width = ((changed || !width_decided_) && decide_width()) != swapped_;
  width_decided_ = false;
  frame(layout);
  join_inner_tables(layout);
  close_borders(layout);
  cut_rules(layout);
  // Columns set apart by spaces have no bar to show a line going on: each is a row.
  layout.spaced = split_at_gaps(layout);
  std::size_t rules = 0;
  bool text = false;
  std::size_t most_marks = 0;
  bool regular = true;
  std::optional<std::size_t> marks;  // the separators of every content line, while they agree
  std::size_t first_content = SIZE_MAX;
  std::size_t last_content = 0;
  bool pipe = true;  // every rule is Markdown's
  for (std::size_t i = 0; i < held_.size(); ++i) {
    const Held& line = held_[i];
    if (line.kind == GridLineKind::rule) {
      ++rules;
      pipe &= line.pipe;
      layout.boxed |= line.unicode;
      continue;
    }
    first_content = std::min(first_content, i);
    last_content = i;
    most_marks = std::max(most_marks, line.mark_count);
    if (marks && *marks != line.mark_count) regular = false;
    marks = line.mark_count;
    for (std::size_t p = 0; p <= line.mark_count; ++p)
      text |= pieces_[line.first_piece + p].has_text();
  }
  layout.signs.rule = rules > 0;
  layout.signs.text = text;
  layout.pipe = rules > 0 && pipe;
  if (!marks) return layout;  // no content line
  // A table of bars alone, as prettytable's MSWORD_FRIENDLY style draws it.
  const bool bars_alone = rules == 0 && regular && barred();
  // Bars between the columns alone, no frame (Derby's ij, ksqlDB's CLI).
  const bool inner_only = rules == 0 && regular && !bars_alone && inner_bars();
  if (rules == 0 && most_marks >= 2 && !bars_alone && !inner_only) {
    // No table, whatever its columns (prose with bars, most often).
    layout.signs.shape = true;
    return layout;
  }
  layout.signs.rule |= bars_alone || inner_only;

  std::size_t inner = 0;  // rules between content lines
  for (std::size_t i = 0; i < held_.size(); ++i) {
    const Held& line = held_[i];
    if (line.kind != GridLineKind::rule) continue;
    regular &= line.mark_count == *marks;
    if (i > first_content && i < last_content) {
      if (inner == 0) layout.heading_rule = i;
      ++inner;
    }
  }
  layout.in_order = regular;
  layout.order_marks = *marks;
  if (!regular) {
    // Bars drawn for a proportional font stand wherever the wide characters
    // before them push them: their order holds where their positions do not.
    if (const std::size_t k = drifting_marks(); k > 0) {
      layout.in_order = true;
      layout.order_marks = k;
      layout.drifting = true;
    } else {
      align_to_rules();
      snap_bounds(layout);
    }
  }
  place(layout);
  // A box of one column whose right bars wander off its corner is drawn so too.
  if (regular && layout.order_marks == 2) layout.drifting = right_bars_drift(layout);
  layout.open_box = rules == 2 && open_box(layout);
  layout.signs.shape = most_marks >= 2 || layout.columns >= 2 || layout.open_box;
  layout.table = layout.signs.table();
  decide_rows(layout);
  if (regular || !layout.table) return layout;

  // By positions every record has every column. When the records of the
  // lines held would pass the cells a table may hold (a line of many more
  // bars than the others), the table is read in the order of its separators
  // instead, by the number that most content lines have (the fewer of two
  // as common); a line with more has its pieces past the last column joined.
  std::uint64_t rows = 0;
  bool in_row = false;
  for (std::size_t i = 0; i < held_.size(); ++i) {
    if (held_[i].kind == GridLineKind::rule) {
      in_row = false;
      continue;
    }
    const bool heading = layout.heading_rule != SIZE_MAX && i < layout.heading_rule;
    if (!layout.ruled && !heading) {
      ++rows;
    } else if (!in_row) {
      ++rows;
      in_row = true;
    }
  }
  if (!layout.pipe && rows * layout.columns <= kGridCellsPerByte * table_bytes_ + kGridFreeCells)
    return layout;
  std::vector<std::size_t>& counts = mark_counts_;
  counts.clear();
  for (const Held& line : held_)
    if (line.kind == GridLineKind::content) counts.push_back(line.mark_count);
  std::sort(counts.begin(), counts.end());
  std::size_t best = 0;
  std::size_t best_lines = 0;
  for (std::size_t i = 0; i < counts.size();) {
    std::size_t j = i;
    while (j < counts.size() && counts[j] == counts[i]) ++j;
    if (j - i > best_lines) {
      best = counts[i];
      best_lines = j - i;
    }
    i = j;
  }
  // Markdown's delimiter row sets the columns: a row short of it has empty
  // cells to the end, one past it its pieces past the last column joined.
  // Not past the cells a table may hold: a long delimiter over short rows.
  if (layout.pipe) {
    for (const Held& line : held_) {
      if (line.kind != GridLineKind::rule) continue;
      if (line.mark_count > best &&
          rows * (line.mark_count + 1) <= kGridCellsPerByte * table_bytes_ + kGridFreeCells) {
        best = line.mark_count;
        layout.drifting = false;  // its short rows are no lines across the table
      }
      break;
    }
  }
  layout.in_order = true;
  layout.order_marks = best;
  layout.bounds.clear();
  place(layout);
  decide_rows(layout);
  return layout;
}

void GridReader::cut_rules(const Layout& layout) {
  // In one-line mode a rule ends every row wherever it is drawn.
  if (one_line_) return;
  std::uint32_t rules_first = kNoColumn;  // the first and last column the rules reach
  std::uint32_t rules_last = 0;
  for (const Held& line : held_) {
    if (line.kind != GridLineKind::rule) continue;
    rules_first = std::min(rules_first, line.reach_first);
    rules_last = std::max(rules_last, line.reach_last);
  }
  // The junctions of the rules, by column, each with the least first column
  // and the greatest last column that a rule with a junction there reaches.
  struct Junction {
    std::uint32_t at;
    std::uint32_t reach_first;
    std::uint32_t reach_last;
    bool operator<(const Junction& other) const { return at < other.at; }
  };
  // Gathered when a short rule first asks (most tables have none), or before
  // the first rule is made a content line below, as they stand here.
  std::vector<Junction> junctions;
  bool gathered = false;
  const auto gather = [&] {
    gathered = true;
    for (const Held& rule : held_) {
      if (rule.kind != GridLineKind::rule) continue;
      for (std::size_t k = 0; k < rule.mark_count; ++k)
        junctions.push_back({marks_[rule.first_mark + k], rule.reach_first, rule.reach_last});
    }
    std::sort(junctions.begin(), junctions.end());
    std::size_t kept = 0;
    for (const Junction& j : junctions) {
      if (kept > 0 && junctions[kept - 1].at == j.at) {
        junctions[kept - 1].reach_first = std::min(junctions[kept - 1].reach_first, j.reach_first);
        junctions[kept - 1].reach_last = std::max(junctions[kept - 1].reach_last, j.reach_last);
      } else {
        junctions[kept++] = j;
      }
    }
    junctions.resize(kept);
  };
  for (std::size_t i = 1; i + 1 < held_.size(); ++i) {
    Held& line = held_[i];
    if (line.kind != GridLineKind::rule) continue;
    const bool left = line.outer_left != kNoColumn && line.outer_left >= layout.frame_first;
    const bool right = line.outer_right != kNoColumn && line.outer_right <= layout.frame_last;
    // (Unicode rules with a gap here are the rules of two tables side by side.)
    const bool gap = !line.unicode && line.split_left != kNoColumn;
    // Or a rule that starts (ends) at a junction well inside the reach of
    // the others, a line beside it holding text or a bar in the columns it
    // leaves out: they span the rows beside it (a table open on the left
    // whose first column spans the heading's two lines). A rule short of
    // the others with nothing beside it is only indented otherwise.
    const auto holds_beside = [&](const Held& next, bool on_left) {
      if (next.kind != GridLineKind::content) return false;
      const auto out = [&](std::uint32_t at) {
        return on_left ? at + kGridSnapColumns < line.reach_first
                       : at > line.reach_last + kGridSnapColumns;
      };
      // The outer bar on that side is no sign: a frame drawn wide there
      // (a title's, its bars drifting).
      for (std::size_t k = 0; k < next.mark_count; ++k)
        if (k != (on_left ? 0 : next.mark_count - 1) && out(marks_[next.first_mark + k]))
          return true;
      for (std::size_t p = 0; p <= next.mark_count; ++p) {
        const GridPiece& piece = pieces_[next.first_piece + p];
        if (piece.has_text() && out(piece.column)) return true;
      }
      return false;
    };
    // A junction of a rule that reaches past at on that side stands at at:
    // the short rule ends at one of the table's columns, not where drifting
    // bars happen to leave it.
    const auto under_junction = [&](std::uint32_t at, bool on_left) {
      if (!gathered) gather();
      const std::uint32_t low = at > kGridSnapColumns ? at - kGridSnapColumns : 0;
      for (auto it = std::lower_bound(junctions.begin(), junctions.end(), Junction{low, 0, 0});
           it != junctions.end() && it->at <= at + kGridSnapColumns; ++it) {
        if (on_left ? it->reach_first + kGridSnapColumns < at
                    : it->reach_last > at + kGridSnapColumns)
          return true;
      }
      return false;
    };
    const std::uint32_t* marks = marks_.data() + line.first_mark;
    const bool short_left =
        line.mark_count > 0 && marks[0] == line.reach_first &&
        line.reach_first > rules_first + kGridSnapColumns &&
        (holds_beside(held_[i - 1], true) || holds_beside(held_[i + 1], true)) &&
        under_junction(line.reach_first, true);
    const bool short_right =
        line.mark_count > 0 && marks[line.mark_count - 1] == line.reach_last &&
        line.reach_last + kGridSnapColumns < rules_last &&
        (holds_beside(held_[i - 1], false) || holds_beside(held_[i + 1], false)) &&
        under_junction(line.reach_last, false);
    if (!left && !right && !gap && !short_left && !short_right) continue;
    // A bar that stands alone inside the frame, or a gap in the rule between
    // two of its junctions: a cell that spans the rows on both sides, beside
    // a rule across the others (│    ├──┼──┤, +---+   +---+).
    if (!gathered) gather();
    line.kind = GridLineKind::content;
    line.first_piece = pieces_.size();
    line.text_offset = text_.size();
    for (std::size_t p = 0; p <= line.mark_count; ++p) {
      GridPiece piece;
      piece.rule = p > 0 && p < line.mark_count && marks[p - 1] >= line.reach_first &&
                   marks[p] <= line.reach_last &&
                   !(gap && marks[p - 1] >= line.split_left && marks[p] <= line.split_right);
      // The line drawn on past the last junction (first) of a table open on that side.
      if (line.mark_count > 0 && p == line.mark_count)
        piece.rule = line.reach_last > marks[p - 1] + 1;
      if (line.mark_count > 0 && p == 0) piece.rule = line.reach_first + 1 < marks[0];
      pieces_.push_back(piece);
    }
  }
}

bool GridReader::open_box(const Layout& layout) const {
  if (!layout.boxed || !layout.left_border || !layout.right_border || layout.columns != 1)
    return false;
  // Closed above and below by rules of the frame's width with no junction
  // between their corners ...
  for (const Held* rule : {&held_.front(), &held_.back()}) {
    if (rule->kind != GridLineKind::rule || rule->mark_count != 2 ||
        rule->reach_first != layout.frame_first || rule->reach_last != layout.frame_last ||
        marks_[rule->first_mark] != layout.frame_first ||
        marks_[rule->first_mark + 1] != layout.frame_last)
      return false;
  }
  // ... and between them lines of a bar on the left edge and text after it.
  for (std::size_t i = 1; i + 1 < held_.size(); ++i) {
    const Held& line = held_[i];
    if (line.kind != GridLineKind::content || line.mark_count != 1 ||
        marks_[line.first_mark] != layout.frame_first || pieces_[line.first_piece].has_text())
      return false;
  }
  return held_.size() >= 3;
}

bool GridReader::join_inner_tables(const Layout& layout) {
  const Held* first_rule = nullptr;
  std::size_t rules = 0;
  bool more = false;  // a line with more bars than the rules, or a rule inside a cell
  for (const Held& line : held_) {
    if (line.kind != GridLineKind::rule) continue;
    if (line.reach_first != layout.frame_first || line.reach_last != layout.frame_last) {
      if (!line.text || line.outer_left < layout.frame_first ||
          line.outer_right > layout.frame_last)
        return false;
      more = true;
      continue;
    }
    if (first_rule == nullptr) {
      first_rule = &line;
    } else if (line.mark_count != first_rule->mark_count ||
               !std::equal(marks_.begin() + line.first_mark,
                           marks_.begin() + line.first_mark + line.mark_count,
                           marks_.begin() + first_rule->first_mark)) {
      return false;
    }
    ++rules;
  }
  if (rules < 2 || first_rule->mark_count < 2) return false;
  const std::size_t k = first_rule->mark_count;
  // Most tables have no content line with more bars than their rules.
  for (const Held& line : held_) more |= line.kind == GridLineKind::content && line.mark_count > k;
  if (!more) return false;
  const std::size_t bounds_at = first_rule->first_mark;
  if (marks_[bounds_at] != layout.frame_first || marks_[bounds_at + k - 1] != layout.frame_last)
    return false;
  // By cell: bars of an inner drawing stand in it, and a rule across its cells.
  std::vector<char> inner(k - 1, 0);
  std::vector<char> drawn(k - 1, 0);
  for (const Held& line : held_) {
    const std::uint32_t* marks = marks_.data() + line.first_mark;
    if (line.kind == GridLineKind::rule) {
      if (line.mark_count == k) continue;  // one that reaches the frame
      // A rule inside a cell, a space off the bars on either side of it,
      // with the bars of the other cells around it.
      std::size_t c = 1;
      while (c < k && marks_[bounds_at + c] < line.reach_first) ++c;
      if (c == k || marks_[bounds_at + c - 1] != line.outer_left ||
          marks_[bounds_at + c] != line.outer_right || line.reach_first < line.outer_left + 2 ||
          line.reach_last + 2 > line.outer_right)
        return false;
      std::size_t b = 0;
      for (std::size_t m = 0; m < line.mark_count; ++m) {
        const std::uint32_t at = marks[m];
        if (b < k && at == marks_[bounds_at + b]) {
          ++b;
        } else if (at < line.reach_first || at > line.reach_last) {
          return false;
        }
      }
      if (b != k) return false;
      inner[c - 1] = 1;
      drawn[c - 1] = 1;
      continue;
    }
    const GridPiece* pieces = pieces_.data() + line.first_piece;
    std::size_t c = 0;           // the bounds passed
    std::size_t bound_mark = 0;  // the mark of the last of them
    bool extra = false;          // a bar in the cell after it
    bool rule = false;           // a rule across cells there
    for (std::size_t m = 0; m < line.mark_count; ++m) {
      const std::uint32_t at = marks[m];
      if (c < k && at == marks_[bounds_at + c]) {
        if (extra) {
          // The drawing stands a space off the cell's bars on both sides.
          const GridPiece& before = pieces[bound_mark + 1];
          const GridPiece& after = pieces[m];
          if (before.has_text() || before.rule || after.has_text() || after.rule) return false;
          inner[c - 1] = 1;
          drawn[c - 1] |= rule ? 1 : 0;
        }
        bound_mark = m;
        extra = false;
        rule = false;
        ++c;
        continue;
      }
      if (c == 0 || c == k || at < marks_[bounds_at + c - 1] + 2 || at + 2 > marks_[bounds_at + c])
        return false;
      extra = true;
      rule |= pieces[m].rule || pieces[m + 1].rule;
    }
    if (c != k) return false;
  }
  bool any = false;
  for (std::size_t c = 0; c + 1 < k; ++c) {
    if (inner[c] && !drawn[c]) return false;  // bars in a cell, no drawing of a table
    any |= inner[c] != 0;
  }
  if (!any) return false;
  // Each line of an inner drawing: its cell's bars alone, the drawing its text.
  const std::vector<std::uint32_t> bounds(marks_.begin() + bounds_at,
                                          marks_.begin() + bounds_at + k);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> bars(k);  // bytes of each bound's bar
  for (Held& line : held_) {
    if (line.mark_count == k) continue;
    const bool rule = line.kind == GridLineKind::rule;
    const auto* const text =
        reinterpret_cast<const unsigned char*>(text_.data() + line.text_offset);
    const auto* const end = reinterpret_cast<const unsigned char*>(text_.data() + text_.size());
    std::uint32_t column = 0;
    std::size_t b = 0;
    for (const unsigned char* at = text; at < end && b < k;) {
      std::uint32_t size = 1;
      std::uint32_t width = 1;
      if (*at == '\t') {
        width = next_tab_stop(column) - column;
      } else {
        const GridChar c = grid_char(encoding_, at, end);
        size = c.size;
        width = layout.other_width ? c.other_width : c.width;
      }
      const auto offset = static_cast<std::uint32_t>(at - text);
      if (column == bounds[b]) bars[b++] = {offset, offset + size};
      column += width;
      at += size;
    }
    if (b < k) continue;  // not found: the line keeps its bars
    const std::size_t first_mark = marks_.size();
    const std::size_t first_piece = pieces_.size();
    std::size_t m = 0;
    for (std::size_t c = 0; c < k; ++c) {
      // The piece before bound c: as it was when the cell holds no bar, else
      // the text between the cell's bars, trimmed, from the drawing's first bar.
      const std::size_t from = m;
      while (marks_[line.first_mark + m] != bounds[c]) ++m;
      GridPiece piece = rule ? GridPiece{} : pieces_[line.first_piece + m];
      if (m != from) {
        piece = GridPiece{};
        std::uint32_t begin = bars[c - 1].second;
        std::uint32_t stop = bars[c].first;
        while (begin < stop && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
        while (stop > begin && (text[stop - 1] == ' ' || text[stop - 1] == '\t')) --stop;
        piece.begin = begin;
        piece.end = stop;
        piece.column = marks_[line.first_mark + from];
        piece.other_column = other_marks_[line.first_mark + from];
        // The drawing's padding is no gap between columns set apart by spaces.
        piece.wide_blank = false;
      }
      pieces_.push_back(piece);
      const std::uint32_t other = other_marks_[line.first_mark + m];
      marks_.push_back(bounds[c]);
      other_marks_.push_back(other);
      ++m;
    }
    const GridPiece last = rule ? GridPiece{} : pieces_[line.first_piece + line.mark_count];
    pieces_.push_back(last);
    line.kind = GridLineKind::content;
    line.first_mark = first_mark;
    line.first_piece = first_piece;
    line.mark_count = k;
  }
  return true;
}

void GridReader::close_borders(const Layout& layout) {
  if (!layout.right_border) return;
  std::size_t above = SIZE_MAX;  // the last rule so far
  std::size_t below = 0;         // the first rule after it, once looked for
  for (std::size_t i = 0; i < held_.size(); ++i) {
    if (held_[i].kind == GridLineKind::rule) {
      above = i;
      continue;
    }
    Held& line = held_[i];
    const GridPiece last = pieces_[line.first_piece + line.mark_count];
    if (above == SIZE_MAX || held_[above].reach_last != layout.frame_last || !last.has_text() ||
        text_[line.text_offset + last.end - 1] != '+')
      continue;
    const auto [column, other] = last_columns(line, last, layout.other_width);
    if (column != layout.frame_last) continue;
    // Looked for once a run of content lines: linear however many end so.
    if (below <= i) below = i + 1;
    while (below < held_.size() && held_[below].kind != GridLineKind::rule) ++below;
    if (below == held_.size() || held_[below].reach_last != layout.frame_last) continue;
    // The + is the right border, a separator: the line's marks and pieces
    // go after all the others, with one more of each.
    const std::size_t first_mark = marks_.size();
    for (std::size_t k = 0; k < line.mark_count; ++k) {
      marks_.push_back(marks_[line.first_mark + k]);
      other_marks_.push_back(other_marks_[line.first_mark + k]);
    }
    marks_.push_back(column);
    other_marks_.push_back(other);
    const std::size_t first_piece = pieces_.size();
    for (std::size_t p = 0; p < line.mark_count; ++p)
      pieces_.push_back(pieces_[line.first_piece + p]);
    GridPiece text = last;
    --text.end;
    while (text.end > text.begin && (text_[line.text_offset + text.end - 1] == ' ' ||
                                     text_[line.text_offset + text.end - 1] == '\t'))
      --text.end;
    pieces_.push_back(text.has_text() ? text : GridPiece{});
    pieces_.push_back(GridPiece{});
    line.first_mark = first_mark;
    line.first_piece = first_piece;
    ++line.mark_count;
  }
}

void GridReader::align_to_rules() {
  for (std::size_t i = 0; i < held_.size(); ++i) {
    Held& line = held_[i];
    if (line.kind != GridLineKind::content || line.mark_count < 2) continue;
    std::uint32_t* marks = marks_.data() + line.first_mark;
    const std::size_t k = line.mark_count;
    const Held* rules[2] = {
        i > 0 && held_[i - 1].kind == GridLineKind::rule ? &held_[i - 1] : nullptr,
        i + 1 < held_.size() && held_[i + 1].kind == GridLineKind::rule ? &held_[i + 1] : nullptr};
    auto same = [&](const Held* rule) {
      return rule && rule->mark_count == k &&
             std::equal(marks, marks + k, marks_.data() + rule->first_mark);
    };
    if (same(rules[0]) || same(rules[1])) continue;
    for (const Held* rule : rules) {
      if (!rule || rule->mark_count != k) continue;
      // Each bar nearer the junction of its rank than either neighbour of
      // that junction: the line is drawn a column or a few off the rule.
      const std::uint32_t* junctions = marks_.data() + rule->first_mark;
      bool ranked = true;
      for (std::size_t j = 0; j < k && ranked; ++j) {
        const auto distance = [&](std::size_t r) {
          return marks[j] > junctions[r] ? marks[j] - junctions[r] : junctions[r] - marks[j];
        };
        const std::uint32_t d = distance(j);
        ranked = (j == 0 || distance(j - 1) > d) && (j + 1 == k || distance(j + 1) > d);
      }
      if (!ranked) continue;
      std::copy(junctions, junctions + k, marks);
      break;
    }
  }
}

std::size_t GridReader::drifting_marks() const {
  const Held* rule = nullptr;  // the first rule that divides columns
  for (const Held& line : held_) {
    if (line.kind != GridLineKind::rule) continue;
    if (line.mark_count == 2) continue;
    if (line.mark_count < 3 || (rule && rule->mark_count != line.mark_count)) return 0;
    if (!rule) rule = &line;
  }
  if (!rule) return 0;
  const std::size_t k = rule->mark_count;
  const std::uint32_t* junctions = marks_.data() + rule->first_mark;
  bool off = false;
  bool columns = false;  // a content line has a bar for each junction
  for (const Held& line : held_) {
    if (line.kind != GridLineKind::content) continue;
    if ((line.mark_count != k && line.mark_count != 2) || pieces_[line.first_piece].has_text() ||
        pieces_[line.first_piece + line.mark_count].has_text())
      return 0;
    columns |= line.mark_count == k;
    // A line of two bars stands off where its right bar is off the last junction.
    const std::uint32_t* marks = marks_.data() + line.first_mark;
    for (std::size_t j = 0; j < line.mark_count && !off; ++j) {
      const std::uint32_t at = junctions[line.mark_count == k || j == 0 ? j : k - 1];
      off = (marks[j] > at ? marks[j] - at : at - marks[j]) > kGridSnapColumns;
    }
  }
  // Lines of two bars alone under a rule of more junctions are a box of one
  // column whatever the rule draws (beeline's +-----+--+).
  return off && columns ? k : 0;
}

bool GridReader::right_bars_drift(const Layout& layout) const {
  if (!layout.boxed || layout.columns != 1) return false;
  for (const Held& line : held_) {
    if (line.kind != GridLineKind::content || line.mark_count != 2) continue;
    const std::uint32_t at = marks_[line.first_mark + 1];
    if ((at > layout.frame_last ? at - layout.frame_last : layout.frame_last - at) >
        kGridSnapColumns)
      return true;
  }
  return false;
}

void GridReader::snap_bounds(Layout& layout) {
  // Every position that a mark stands at, with the lines that have one there.
  struct Position {
    std::uint32_t at;
    std::uint32_t lines;
    bool content;        // a content line has a mark there
    std::size_t center;  // the position of the bound it joins
  };
  std::vector<std::pair<std::uint32_t, bool>> all;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> shared;  // marks near each other in a line
  for (const Held& line : held_) {
    const std::uint32_t* marks = marks_.data() + line.first_mark;
    for (std::size_t k = 0; k < line.mark_count; ++k) {
      all.emplace_back(marks[k], line.kind == GridLineKind::content);
      for (std::size_t l = k + 1;
           l < line.mark_count && marks[l] - marks[k] <= 2 * kGridSnapColumns; ++l)
        shared.emplace_back(marks[k], marks[l]);
    }
  }
  std::sort(all.begin(), all.end());
  std::sort(shared.begin(), shared.end());
  std::vector<Position> positions;
  for (const auto& [at, content] : all) {
    if (positions.empty() || positions.back().at != at)
      positions.push_back({at, 0, false, SIZE_MAX});
    ++positions.back().lines;
    positions.back().content |= content;
  }
  std::vector<std::size_t> order(positions.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return positions[a].lines > positions[b].lines;
  });
  const auto near = [](std::uint32_t a, std::uint32_t b) {
    return (a > b ? a - b : b - a) <= kGridSnapColumns;
  };
  // The best supported positions first: each joins the nearest bound within
  // kGridSnapColumns, unless a line has marks both at it and in that bound.
  for (const std::size_t i : order) {
    Position& p = positions[i];
    std::size_t best = SIZE_MAX;
    const std::size_t from = i >= kGridSnapColumns ? i - kGridSnapColumns : 0;
    const std::size_t to = std::min(positions.size(), i + kGridSnapColumns + 1);
    for (std::size_t c = from; c < to; ++c) {
      if (positions[c].center != c || !near(positions[c].at, p.at)) continue;
      bool apart = true;
      const std::size_t lo = c >= kGridSnapColumns ? c - kGridSnapColumns : 0;
      const std::size_t hi = std::min(positions.size(), c + kGridSnapColumns + 1);
      for (std::size_t m = lo; m < hi && apart; ++m) {
        if (positions[m].center != c) continue;
        const auto pair = std::minmax(positions[m].at, p.at);
        apart = !std::binary_search(shared.begin(), shared.end(),
                                    std::make_pair(pair.first, pair.second));
      }
      if (!apart) continue;
      const auto distance = [&](std::size_t q) {
        return positions[q].at > p.at ? positions[q].at - p.at : p.at - positions[q].at;
      };
      if (best == SIZE_MAX || distance(c) < distance(best) ||
          (distance(c) == distance(best) && positions[c].lines > positions[best].lines))
        best = c;
    }
    p.center = best == SIZE_MAX ? i : best;
  }
  // A bound that only rules have (the end of a rule drawn short or long)
  // divides no content line: it is none, when others are.
  for (const Position& p : positions) positions[p.center].content |= p.content;
  bool any_content = false;
  for (std::size_t i = 0; i < positions.size(); ++i)
    any_content |= positions[i].center == i && positions[i].content;
  layout.bounds.clear();
  layout.snaps.clear();
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const Position& p = positions[i];
    if (any_content && !positions[p.center].content) continue;
    if (p.center == i) {
      layout.bounds.push_back(p.at);
    } else {
      layout.snaps.emplace_back(p.at, positions[p.center].at);
    }
  }
}

std::uint32_t GridReader::snapped(const Layout& layout, std::uint32_t at) {
  if (layout.snaps.empty()) return at;
  const auto it = std::lower_bound(layout.snaps.begin(), layout.snaps.end(),
                                   std::make_pair(at, std::uint32_t{0}));
  return it != layout.snaps.end() && it->first == at ? it->second : at;
}

void GridReader::decide_rows(Layout& layout) const {
  layout.ruled = false;
  layout.cut_only = false;
  layout.heading_rule = SIZE_MAX;
  layout.continued = false;
  layout.wraps = false;
  layout.nested = false;
  if (one_line_ || layout.spaced) return;
  // The groups of content lines that rules cut the table into. A later line
  // of a group goes on with the row above (wrapped text), or is full (text in
  // every cell: a record of its own, or a line of a row whose every cell
  // wraps), or neither (a line of a row drawn on several lines).
  std::size_t groups = 0;
  bool block = false;   // a body group with a later line that is full
  bool single = false;  // a body group of one line
  // A body line that goes on as wrapped text, or leaves the first cell empty
  // under a row that does: the body draws its records so, not by rules.
  bool loose = false;
  bool drawn = false;                 // a group with a later line that is neither, and none full
  bool heading_wrapped = false;       // the first group: several lines, a later one not full
  std::size_t first_rule = SIZE_MAX;  // the first rule after the first group
  std::size_t start = SIZE_MAX;       // the group's first line
  std::size_t lines = 0;
  bool any_full = false;   // a later line is a record of its own
  bool any_drawn = false;  // a later line may be one of a row drawn on several lines
  bool wrapped = false;
  bool across = true;      // every line of the group spans the table
  bool cut = false;        // a body line holds a rule across some of its cells
  bool cut_first = false;  // ... a line of the first group
  bool alone = false;      // a line of the group stands under an empty cell above
  bool nested = false;
  auto end_group = [&] {
    if (lines == 0) return;
    // Titles and notes across the table above its columns, ruled off, tell
    // nothing of how its rows go.
    if (groups == 0 && across) {
      cut_first = false;
      alone = false;
      lines = 0;
      any_full = false;
      any_drawn = false;
      wrapped = false;
      start = SIZE_MAX;
      return;
    }
    // In one column every line is full: that tells nothing of records.
    if (groups > 0 && any_full && layout.columns > 1) block = true;
    if (groups > 0 && lines == 1) single = true;
    // A group with records of its own shows no row drawn on several lines.
    if (any_drawn && !any_full) drawn = true;
    if (groups == 0) heading_wrapped = lines >= 2 && wrapped;
    nested |= alone;
    alone = false;
    ++groups;
    lines = 0;
    any_full = false;
    any_drawn = false;
    wrapped = false;
    start = SIZE_MAX;
  };
  // The line that starts the row in progress, whose cells are learnt once a
  // later line needs them: most groups of a ruled table hold one line.
  std::size_t row_line = SIZE_MAX;
  auto row_cells = [&] {
    if (row_line != SIZE_MAX) start_row(layout, row_line);
    row_line = SIZE_MAX;
  };
  for (std::size_t i = 0; i < held_.size(); ++i) {
    const Held& line = held_[i];
    if (line.kind == GridLineKind::rule) {
      if (lines > 0 && groups == 0) first_rule = i;
      end_group();
      continue;
    }
    bool& cut_here = groups > 0 ? cut : cut_first;
    for (std::size_t p = 0; p <= line.mark_count && !cut_here; ++p)
      cut_here = pieces_[line.first_piece + p].rule;
    if (start == SIZE_MAX) across = true;
    across = across && spans(layout, line);
    if (start == SIZE_MAX) {
      start = i;
      row_line = i;
      ++lines;
      continue;
    }
    ++lines;
    row_cells();
    const bool is_full = full(layout, line);
    wrapped |= !is_full;
    const bool on = goes_on(layout, i);
    // A line of the body that would go on while its text stands under an
    // empty cell of the line above is a nested item, not wrapped text.
    if (on && groups > 0 && !alone) alone = !under_text(layout, i);
    if (on || (spans(layout, held_[i - 1]) && spans(layout, line))) {
      loose |= on && groups > 0 && row_first_cell_;
      add_to_row(layout, i);
      continue;
    }
    // Full, or with text in the first cell, as the row has, and in a cell the
    // row leaves empty: a record of its own.
    if (is_full || (row_first_cell_ && first_cell(layout, line) && adds_cells(layout, line))) {
      any_full = true;
    } else if (row_first_cell_ || first_cell(layout, line)) {
      any_drawn = true;
    } else {
      // A line that leaves the first cell empty under a row that leaves it
      // empty draws nothing across lines: a record of its own as much as a
      // line of a row.
      loose |= groups > 0;
    }
    row_line = i;
  }
  row_cells();
  end_group();
  layout.nested = nested;
  // Rules between content lines: one fewer than the groups.
  const std::size_t between = groups == 0 ? 0 : groups - 1;
  if (between == 0) {
    // No rule between content lines: a box of one column drawn for a
    // full-width font is a note whose text wraps (Japanese and Chinese
    // documents box their notices so), one row; else a row for each line
    // that does not go on with the one above.
    // Rules drawn across some of its cells alone (a row that spans rows
    // beside others ruled off, as cli-table3 draws them) make it one row,
    // that they cut into records.
    layout.cut_only = cut_first;
    // A box of one column whose right bars drift is drawn so too.
    layout.ruled = cut_first || layout.open_box ||
                   (layout.columns == 1 && layout.boxed &&
                    (layout.other_width != (encoding_ == Encoding::cp932) || layout.drifting));
    layout.continued = !layout.ruled;
    return;
  }
  // A body group of one line shows that a row takes one: full lines in a
  // group are then rows of their own, and the rules mark sections, unless a
  // group shows a row drawn on several lines.
  // Rules drawn across some cells of the body mark its rows, as full ones do.
  // A body that draws records line by line elsewhere (wrapped text going on,
  // lines under a row with no first cell) makes full lines rows of their own
  // in every group.
  if ((between >= 2 && !(block && (single || loose) && !drawn)) || cut) {
    layout.ruled = true;
    return;
  }
  layout.heading_rule = first_rule;
  layout.continued = true;
  // A heading wrapped onto lines that leave cells empty (tabulate's multiline
  // rows): the body's rows wrap so too, each starting at a full line.
  layout.wraps = between == 1 && heading_wrapped;
}

bool GridReader::full(const Layout& layout, const Held& line) const {
  std::size_t filled = 0;
  std::size_t last = SIZE_MAX;
  for (std::size_t p = 0; p <= line.mark_count; ++p) {
    if (!pieces_[line.first_piece + p].has_text()) continue;
    const std::size_t column = out_column(layout, line, p);
    if (column != last) ++filled;
    last = column;
  }
  return filled >= layout.columns;
}

std::size_t GridReader::out_column(const Layout& layout, const Held& line,
                                   std::size_t piece) const {
  std::size_t column = column_of(layout, line, piece);
  column = layout.left ? column : (column == 0 ? 0 : column - 1);
  return std::min(column, layout.columns == 0 ? 0 : layout.columns - 1);
}

bool GridReader::first_cell(const Layout& layout, const Held& line) const {
  for (std::size_t p = 0; p <= line.mark_count; ++p)
    if (pieces_[line.first_piece + p].has_text() && out_column(layout, line, p) == 0) return true;
  return false;
}

void GridReader::start_row(const Layout& layout, std::size_t line) const {
  cover_.assign(layout.columns, 0);
  row_first_cell_ = first_cell(layout, held_[line]);
  add_to_row(layout, line);
}

std::pair<std::size_t, std::size_t> GridReader::covered_columns(const Layout& layout,
                                                                const Held& line,
                                                                std::size_t piece) const {
  // A piece with text covers the columns up to the next piece.
  const std::size_t from = out_column(layout, line, piece);
  std::size_t to = piece < line.mark_count ? out_column(layout, line, piece + 1) : layout.columns;
  if (piece < line.mark_count && layout.in_order) to = from + 1;
  // A line across a table read in order covers it all.
  if (piece == 1 && layout.in_order && spans(layout, line)) to = layout.columns;
  return {from, std::max(to, from + 1)};
}

void GridReader::add_to_row(const Layout& layout, std::size_t line) const {
  const Held& l = held_[line];
  for (std::size_t p = 0; p <= l.mark_count; ++p) {
    if (!pieces_[l.first_piece + p].has_text()) continue;
    const auto [from, to] = covered_columns(layout, l, p);
    for (std::size_t c = from; c < to && c < cover_.size(); ++c) cover_[c] = 1;
  }
}

bool GridReader::adds_cells(const Layout& layout, const Held& line) const {
  for (std::size_t p = 0; p <= line.mark_count; ++p)
    if (pieces_[line.first_piece + p].has_text() && !cover_[out_column(layout, line, p)])
      return true;
  return false;
}

bool GridReader::continues(std::size_t line) const {
  return (line > 0 && spans(layout_, held_[line - 1]) && spans(layout_, held_[line])) ||
         (layout_.continued && goes_on(layout_, line));
}

bool GridReader::spans(const Layout& layout, const Held& line) const {
  if (layout.in_order)
    return layout.drifting && layout.order_marks > 2 && line.kind == GridLineKind::content &&
           line.mark_count == 2;
  return line.kind == GridLineKind::content && layout.columns > 1 && line.mark_count == 2 &&
         column_of(layout, line, 1) == 1 && column_of(layout, line, 2) >= layout.bounds.size();
}

bool GridReader::marks_going_on(const Layout& layout, const Held& line) const {
  if (layout.boxed) return false;  // psql's Unicode style marks with ↵, not +
  for (std::size_t p = 0; p <= line.mark_count; ++p) {
    const GridPiece& piece = pieces_[line.first_piece + p];
    if (!piece.has_text() || text_[line.text_offset + piece.end - 1] != '+') continue;
    // psql pads its cells: text right after a bar (│C++│) is no mark.
    if (piece.column < (p == 0 ? 1 : marks_[line.first_mark + p - 1] + 2)) continue;
    const std::uint32_t column = last_columns(line, piece, layout.other_width).first;
    if (p < line.mark_count ? column + 1 == marks_[line.first_mark + p]
                            : layout.framed && column == layout.frame_last)
      return true;
  }
  return false;
}

bool GridReader::goes_on(const Layout& layout, std::size_t line) const {
  const Held& next = held_[line];
  // The line above marks a cell's line going on (psql's +): so does the row.
  if (line > 0 && held_[line - 1].kind == GridLineKind::content &&
      marks_going_on(layout, held_[line - 1]))
    return true;
  if (!layout.wraps && (!row_first_cell_ || first_cell(layout, next))) return false;
  if (layout.wraps && full(layout, next)) return false;
  for (std::size_t p = 0; p <= next.mark_count; ++p)
    if (pieces_[next.first_piece + p].has_text() && !cover_[out_column(layout, next, p)])
      return false;
  return layout.wraps || !layout.nested;
}

bool GridReader::under_text(const Layout& layout, std::size_t line) const {
  if (line == 0 || held_[line - 1].kind != GridLineKind::content) return true;
  const Held& next = held_[line];
  const Held& above = held_[line - 1];
  for (std::size_t p = 0; p <= next.mark_count; ++p) {
    if (!pieces_[next.first_piece + p].has_text()) continue;
    const std::size_t column = out_column(layout, next, p);
    bool under = false;
    for (std::size_t k = 0; k <= above.mark_count && !under; ++k) {
      if (!pieces_[above.first_piece + k].has_text()) continue;
      const auto [from, to] = covered_columns(layout, above, k);
      under = from <= column && column < to;
    }
    if (!under) return false;
  }
  return true;
}

void GridReader::place(Layout& layout) const {
  const std::size_t last = layout.in_order ? layout.order_marks : layout.bounds.size();
  // Columns as raw indexes: 0 left of every mark, last right of every mark.
  layout.left = false;
  layout.right = false;
  for (const Held& line : held_) {
    if (line.kind != GridLineKind::content) continue;
    for (std::size_t p = 0; p <= line.mark_count; ++p) {
      if (!pieces_[line.first_piece + p].has_text()) continue;
      const std::size_t raw = column_of(layout, line, p);
      layout.left |= raw == 0;
      layout.right |= raw == last;
    }
  }
  layout.columns = (layout.left ? 1 : 0) + (last - 1) + (layout.right ? 1 : 0);
}

std::size_t GridReader::column_of(const Layout& layout, const Held& line, std::size_t piece) const {
  // A line across a table read in order: its last piece is right of every bar.
  if (layout.in_order)
    return layout.drifting && piece == line.mark_count ? layout.order_marks
                                                       : std::min(piece, layout.order_marks);
  const std::uint32_t at = piece == 0 ? pieces_[line.first_piece].column
                                      : snapped(layout, marks_[line.first_mark + piece - 1]);
  return static_cast<std::size_t>(std::upper_bound(layout.bounds.begin(), layout.bounds.end(), at) -
                                  layout.bounds.begin());
}

std::optional<RowFailure> GridReader::write_held(bool last) {
  // Rows as runs of held lines [first, end).
  std::size_t row_start = SIZE_MAX;  // the first content line of the row in progress
  for (std::size_t i = 0; i < held_.size(); ++i) {
    const Held& line = held_[i];
    if (line.kind == GridLineKind::rule) {
      if (row_start != SIZE_MAX) {
        if (auto failure = write_row(row_start, i)) return failure;
        row_start = SIZE_MAX;
      }
      continue;
    }
    const bool heading = layout_.heading_rule != SIZE_MAX && i < layout_.heading_rule;
    if (layout_.ruled || heading) {
      if (row_start == SIZE_MAX) row_start = i;
      continue;
    }
    if (row_start != SIZE_MAX && continues(i)) {
      add_to_row(layout_, i);
      continue;
    }
    // Lines of empty cells above a row's first line of text pad its cells
    // (text centred in a tall row): they are no record of their own.
    const bool padding =
        row_start != SIZE_MAX && layout_.continued && row_start > 0 &&
        held_[row_start - 1].kind == GridLineKind::rule &&
        std::find(cover_.begin(), cover_.end(), 1) == cover_.end() &&
        std::any_of(
            pieces_.begin() + static_cast<std::ptrdiff_t>(line.first_piece),
            pieces_.begin() + static_cast<std::ptrdiff_t>(line.first_piece + line.mark_count + 1),
            [](const GridPiece& p) { return p.has_text(); });
    if (row_start != SIZE_MAX && !padding) {
      if (auto failure = write_row(row_start, i)) return failure;
    }
    row_start = SIZE_MAX;
    if (layout_.continued || spans(layout_, line)) {
      row_start = i;
      start_row(layout_, i);
      continue;
    }
    if (auto failure = write_row(i, i + 1)) return failure;
  }
  if (row_start == SIZE_MAX) {
    clear_held();
    return std::nullopt;
  }
  if (last) return write_row(row_start, held_.size());
  // The row that the lines to come may go on: kept alone.
  std::vector<Held> rest(held_.begin() + static_cast<std::ptrdiff_t>(row_start), held_.end());
  // The marks, pieces and text line by line: a rule read as a content line
  // has its pieces after all the others, a line closed by a + its marks.
  std::vector<std::uint32_t> marks;
  std::vector<std::uint32_t> other;
  std::vector<GridPiece> pieces;
  std::string text;
  for (Held& line : rest) {
    const auto at = static_cast<std::ptrdiff_t>(line.first_mark);
    const auto count = static_cast<std::ptrdiff_t>(line.mark_count);
    line.first_mark = marks.size();
    marks.insert(marks.end(), marks_.begin() + at, marks_.begin() + at + count);
    other.insert(other.end(), other_marks_.begin() + at, other_marks_.begin() + at + count);
    if (line.kind != GridLineKind::content) {
      line.text = false;  // a rule's text is not kept
      continue;
    }
    const auto from = pieces_.begin() + static_cast<std::ptrdiff_t>(line.first_piece);
    std::uint32_t used = 0;  // the bytes of its text the pieces reach
    for (std::size_t p = 0; p <= line.mark_count; ++p) used = std::max(used, from[p].end);
    line.first_piece = pieces.size();
    pieces.insert(pieces.end(), from, from + static_cast<std::ptrdiff_t>(line.mark_count + 1));
    const std::size_t offset = text.size();
    text.append(text_, line.text_offset, used);
    line.text_offset = offset;
  }
  held_ = std::move(rest);
  marks_ = std::move(marks);
  other_marks_ = std::move(other);
  pieces_ = std::move(pieces);
  text_ = std::move(text);
  // The lines to come may go on with the row kept, whatever it is.
  if (layout_.continued || spans(layout_, held_.back())) {
    start_row(layout_, 0);
    for (std::size_t i = 1; i < held_.size(); ++i) add_to_row(layout_, i);
  }
  return std::nullopt;
}

std::size_t GridReader::cut_row(std::size_t first, std::size_t last) {
  std::size_t bands = 1;
  if (layout_.columns == 0) return bands;
  // Most rows have no rule drawn across a cell: one band.
  bool any_cut = false;
  for (std::size_t i = first; i < last && !any_cut; ++i) {
    const Held& line = held_[i];
    if (line.kind != GridLineKind::content) continue;
    const GridPiece* pieces = pieces_.data() + line.first_piece;
    for (std::size_t p = 0; p <= line.mark_count && !any_cut; ++p) any_cut = pieces[p].rule;
  }
  if (!any_cut) return bands;
  // Whether a column holds text in its band (1), in the line above too (3).
  column_text_.assign(layout_.columns, 0);
  const auto column_of = [&](const Held& line, std::size_t p) {
    return std::min(out_column(layout_, line, p), layout_.columns - 1);
  };
  for (std::size_t i = first; i < last; ++i) {
    const Held& line = held_[i];
    if (line.kind != GridLineKind::content) continue;
    const GridPiece* pieces = pieces_.data() + line.first_piece;
    bool cuts = false;
    for (std::size_t p = 0; p <= line.mark_count && !cuts; ++p) cuts = pieces[p].rule;
    if (bands == 1 && cuts) {
      band_of_column_.assign(layout_.columns, 0);
      piece_band_.resize(pieces_.size());
      for (std::size_t j = first; j < i; ++j)
        if (held_[j].kind == GridLineKind::content)
          std::fill_n(piece_band_.begin() + static_cast<std::ptrdiff_t>(held_[j].first_piece),
                      held_[j].mark_count + 1, 0);
    }
    // A label on a line that rules off other columns, under a cell with text
    // and a blank line (tablewriter's merged rows): a new cell, in the band
    // that the rule starts. Text right under text goes on with its cell.
    for (std::size_t p = 0; p <= line.mark_count && cuts; ++p) {
      const std::size_t c = column_of(line, p);
      if (!pieces[p].has_text() || column_text_[c] != 1) continue;
      band_of_column_[c] = bands;
      column_text_[c] = 0;
    }
    // The columns under a rule drawn across them start a new band; the
    // others go on with theirs, so a cell that spans rows keeps its text
    // in its first row wherever it is drawn.
    bool cut = false;
    for (std::size_t p = 0; p <= line.mark_count && cuts; ++p) {
      if (!pieces[p].rule) continue;
      const std::size_t from = out_column(layout_, line, p);
      std::size_t to = p < line.mark_count ? out_column(layout_, line, p + 1) : layout_.columns;
      if (layout_.in_order) to = from + 1;
      to = std::max(to, from + 1);
      for (std::size_t c = from; c < to && c < band_of_column_.size(); ++c) {
        band_of_column_[c] = bands;
        column_text_[c] = 0;
      }
      cut = true;
    }
    if (cut) ++bands;
    for (unsigned char& t : column_text_) t &= 1;
    for (std::size_t p = 0; p <= line.mark_count; ++p) {
      const std::size_t c = column_of(line, p);
      if (pieces[p].has_text()) column_text_[c] = 3;
      if (bands > 1) piece_band_[line.first_piece + p] = band_of_column_[c];
    }
  }
  return bands;
}

std::optional<RowFailure> GridReader::write_row(std::size_t first, std::size_t last) {
  const std::size_t bands = one_line_ ? 1 : cut_row(first, last);
  const bool first_row = std::exchange(first_row_, false);
  if (bands == 1) return write_record(first, last, SIZE_MAX, first, last);
  // A band with text beyond the first column is a record. In the table's
  // first row, one with text in the first column alone splits that cell
  // only (the corner cell's two labels): it joins the band above, and so
  // does one without text anywhere. Below, a label in the first column under
  // such a rule starts a record of its own (a grid table's row beside cells
  // that span it). In a table cut by such rules alone, each band with text
  // is a record.
  // One pass over the pieces for each decision, however many the bands.
  const std::size_t from_column = layout_.cut_only || !first_row ? 0 : 1;
  band_beyond_.assign(bands, false);
  for (std::size_t i = first; i < last; ++i) {
    const Held& line = held_[i];
    if (line.kind != GridLineKind::content) continue;
    for (std::size_t p = 0; p <= line.mark_count; ++p) {
      const std::size_t band = piece_band_[line.first_piece + p];
      if (!band_beyond_[band] && pieces_[line.first_piece + p].has_text() &&
          out_column(layout_, line, p) >= from_column)
        band_beyond_[band] = true;
    }
  }
  band_target_.assign(bands, 0);
  for (std::size_t band = 1; band < bands; ++band)
    band_target_[band] = band_beyond_[band] ? band : band_target_[band - 1];
  // The lines each record's pieces lie on, [from, to).
  band_lines_.assign(bands, {last, first});
  for (std::size_t i = first; i < last; ++i) {
    const Held& line = held_[i];
    if (line.kind != GridLineKind::content) continue;
    for (std::size_t p = 0; p <= line.mark_count; ++p) {
      auto& [from, to] = band_lines_[band_target_[piece_band_[line.first_piece + p]]];
      from = std::min(from, i);
      to = std::max(to, i + 1);
    }
  }
  // The bands' records hold lines in any order: their warnings go in line order.
  const std::size_t warned = warnings_.size();
  std::optional<RowFailure> failure;
  for (std::size_t band = 0; band < bands && !failure; ++band) {
    if (band_target_[band] != band) continue;
    const auto [from, to] = band_lines_[band];
    failure = write_record(first, last, band, from, std::max(from, to));
  }
  std::stable_sort(warnings_.begin() + static_cast<std::ptrdiff_t>(warned), warnings_.end(),
                   [](const Warning& a, const Warning& b) { return a.line < b.line; });
  warnings_.erase(
      std::unique(
          warnings_.begin() + static_cast<std::ptrdiff_t>(warned), warnings_.end(),
          [](const Warning& a, const Warning& b) { return a.kind == b.kind && a.line == b.line; }),
      warnings_.end());
  return failure;
}

std::optional<RowFailure> GridReader::write_record(std::size_t first, std::size_t last,
                                                   std::size_t band, std::size_t lines_from,
                                                   std::size_t lines_to) {
  const std::size_t columns = layout_.columns;
  entries_.clear();
  std::uint64_t row_line = 0;  // the row's first content line
  for (std::size_t i = first; i < last && row_line == 0; ++i)
    if (held_[i].kind == GridLineKind::content) row_line = held_[i].number;
  for (std::size_t i = std::max(first, lines_from); i < std::min(last, lines_to); ++i) {
    const Held& line = held_[i];
    if (line.kind != GridLineKind::content) continue;
    for (std::size_t p = 0; p <= line.mark_count; ++p) {
      const GridPiece& piece = pieces_[line.first_piece + p];
      if (!piece.has_text()) continue;
      if (band != SIZE_MAX && band_target_[piece_band_[line.first_piece + p]] != band) continue;
      // Raw indexes start left of every mark, which is no column unless text lies there.
      std::size_t column = column_of(layout_, line, p);
      column = layout_.left ? column : (column == 0 ? 0 : column - 1);
      column = std::min(column, columns - 1);
      const std::string_view text =
          std::string_view(text_).substr(line.text_offset + piece.begin, piece.end - piece.begin);
      // Few pieces end in a +: the others need no look at their columns.
      entries_.push_back(
          {column, text, line.number, piece.column, text.back() == '+' && ends_in_mark(line, p)});
    }
  }
  if (layout_.pipe) {
    // Markdown's \| is a | in a cell.
    unescaped_.clear();
    for (const Entry& entry : entries_)
      if (entry.text.find("\\|") != std::string_view::npos) unescaped_.emplace_back();
    std::size_t next = 0;
    for (Entry& entry : entries_) {
      if (entry.text.find("\\|") == std::string_view::npos) continue;
      std::string& text = unescaped_[next++];
      // By characters: in code page 932 a trail byte may be a \.
      const std::string_view from = entry.text;
      for (std::size_t i = 0; i < from.size(); ++i) {
        const auto b = static_cast<unsigned char>(from[i]);
        if (encoding_ == Encoding::cp932 && is_cp932_lead(b) && i + 1 < from.size()) {
          text.append(from.substr(i, 2));
          ++i;
        } else if (!(b == '\\' && i + 1 < from.size() && from[i + 1] == '|')) {
          text.push_back(from[i]);
        }
      }
      entry.text = text;
    }
  }
  const std::uint64_t number = held_[first].number;
  if (awaiting_text_) {
    if (entries_.empty()) {
      ++empty_records_;
      return std::nullopt;
    }
    awaiting_text_ = false;
    for (; empty_records_ > 0; --empty_records_)
      if (auto failure = write_empty_record(number)) return failure;
  }
  if (auto failure = count_cells(number)) return failure;
  // A row of one line arrives in column order: most need no sort, and
  // stable_sort would take a buffer from the heap for each.
  const auto by_column = [](const Entry& a, const Entry& b) { return a.column < b.column; };
  if (!std::is_sorted(entries_.begin(), entries_.end(), by_column))
    std::stable_sort(entries_.begin(), entries_.end(), by_column);
  // psql marks a cell's line that goes on below with a + at its right edge,
  // after the spaces that pad it, or right after text as wide as its column:
  // the mark goes. Its Unicode line style marks them with ↵ instead: in a
  // table ruled with box-drawing characters a + is text (Luna + Sol).
  for (std::size_t e = 0; !layout_.boxed && e + 1 < entries_.size(); ++e) {
    std::string_view& text = entries_[e].text;
    if (entries_[e + 1].column != entries_[e].column || text.size() < 2 || text.back() != '+' ||
        !(entries_[e].mark || text[text.size() - 2] == ' ' || text[text.size() - 2] == '\t'))
      continue;
    text.remove_suffix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  }
  // Bytes that are no character go into a CSV in the source's encoding as
  // they are, with a warning naming their lines; transcoding stops at them.
  invalid_lines_.clear();
  if (!writer_.transcodes()) {
    for (const Entry& entry : entries_) {
      if (has_high_byte(entry.text) && !is_character_data(encoding_, entry.text))
        invalid_lines_.push_back(entry.number);
    }
  }
  writer_.begin_record(row_line);
  // Box-drawing characters two columns wide: a document for a full-width
  // font. A table without them (ASCII, psql's) is drawn for none.
  const bool full_width = layout_.boxed && layout_.other_width != (encoding_ == Encoding::cp932);
  const bool plain = !writer_.transcodes();
  bool one_a_column = true;  // no cell of several pieces
  for (std::size_t e = 0; e + 1 < entries_.size() && one_a_column; ++e)
    one_a_column = entries_[e].column != entries_[e + 1].column;
  if (plain && one_a_column && !writer_.escapes_formulas() && !writer_.replaces_invalid()) {
    // Each cell one piece or none, copied as it stands: the record goes
    // straight into the writer's room, at most every byte a doubled quote,
    // and a comma and two quotes a cell.
    std::size_t bound = 3 * columns;
    for (const Entry& entry : entries_) bound += 2 * entry.text.size();
    char* out = writer_.room(bound);
    // A piece held in text_ with 16 bytes of it from its start is copied 16
    // bytes at once: the room has 64 to spare past its bound.
    const auto held = reinterpret_cast<std::uintptr_t>(text_.data());
    const std::size_t held_size = text_.size();
    std::size_t e = 0;
    for (std::size_t column = 0; column < columns; ++column) {
      *out = ',';
      out += column != 0;
      if (e == entries_.size() || entries_[e].column != column) continue;
      const std::string_view text = entries_[e++].text;
      const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(text.data()) - held;
      if (needs_quotes(text)) {
        *out++ = '"';
        for (const char c : text) {
          *out++ = c;
          if (c == '"') *out++ = '"';
        }
        *out++ = '"';
      } else if (text.size() <= 16 && at < held_size && held_size - at >= 16) {
        std::memcpy(out, text.data(), 16);
        out += text.size();
      } else {
        std::memcpy(out, text.data(), text.size());
        out += text.size();
      }
    }
    writer_.commit(out);
  } else {
    std::size_t next = 0;
    for (std::size_t column = 0; column < columns; ++column) {
      const std::size_t from = next;
      cell_.clear();
      cell_from_.clear();
      bool indented = false;  // a piece after the first starts right of it
      while (next < entries_.size() && entries_[next].column == column) {
        indented |= next > from && entries_[next].at > entries_[from].at;
        cell_.push_back(entries_[next++].text);
      }
      const Joiner* joiner = &joiner_;
      if (full_width && indented && joiner_.none_between_wide) {
        // The joiner goes in here, and nothing before an indented piece.
        cell_.clear();
        for (std::size_t e = from; e < next; ++e) {
          const std::string_view text = entries_[e].text;
          if (e > from && entries_[e].at <= entries_[from].at &&
              !(last_char_is_unspaced(encoding_, entries_[e - 1].text) &&
                first_char_is_unspaced(encoding_, text))) {
            cell_.push_back(joiner_.text);
            cell_from_.push_back(e);
          }
          cell_.push_back(text);
          cell_from_.push_back(e);
        }
        joiner = nullptr;
      }
      if (plain && (joiner == nullptr || cell_.size() <= 1)) {
        // Nothing to join nor transcode: the bytes go out as they stand.
        bool quoted = false;
        for (std::size_t i = 0; i < cell_.size() && !quoted; ++i) quoted = needs_quotes(cell_[i]);
        writer_.write_plain_cell(cell_.data(), cell_.size(), quoted);
        continue;
      }
      if (auto error = writer_.write_cell(cell_.data(), cell_.size(), true, joiner)) {
        writer_.abandon_record();
        const std::size_t e = joiner ? from + error->piece : cell_from_[error->piece];
        return RowFailure{error->failure, entries_[e].number, std::move(error->detail)};
      }
    }
  }
  writer_.end_record();
  ++records_;
  warn_of_invalid_lines(invalid_lines_, warnings_);
  return std::nullopt;
}

std::pair<std::uint32_t, std::uint32_t> GridReader::last_columns(const Held& line,
                                                                 const GridPiece& piece,
                                                                 bool other_width) const {
  // The piece's first column on by the width of the characters before its
  // last, in both widths.
  const auto* at = reinterpret_cast<const unsigned char*>(text_.data() + line.text_offset);
  const unsigned char* end = at + piece.end - 1;
  std::uint32_t column = piece.column;
  std::uint32_t other = piece.other_column;
  for (at += piece.begin; at < end;) {
    if (*at == '\t') {
      column = next_tab_stop(column);
      other = next_tab_stop(other);
      ++at;
      continue;
    }
    const GridChar c = grid_char(encoding_, at, end);
    column += other_width ? c.other_width : c.width;
    other += other_width ? c.width : c.other_width;
    at += c.size;
  }
  return {column, other};
}

bool GridReader::ends_in_mark(const Held& line, std::size_t p) const {
  const GridPiece& piece = pieces_[line.first_piece + p];
  if (!piece.has_text() || text_[line.text_offset + piece.end - 1] != '+') return false;
  const std::uint32_t column = last_columns(line, piece, layout_.other_width).first;
  if (p < line.mark_count) return column + 1 == marks_[line.first_mark + p];
  return layout_.framed && column == layout_.frame_last;
}

std::optional<RowFailure> GridReader::write_empty_record(std::uint64_t number) {
  if (auto failure = count_cells(number)) return failure;
  writer_.begin_record(number);
  for (std::size_t column = 0; column < layout_.columns; ++column)
    writer_.write_plain_cell(nullptr, 0, false);
  writer_.end_record();
  ++records_;
  return std::nullopt;
}

std::optional<RowFailure> GridReader::count_cells(std::uint64_t number) {
  const std::uint64_t limit = kGridCellsPerByte * table_bytes_ + kGridFreeCells;
  if (layout_.columns > limit - table_cells_)
    return RowFailure{Failure::too_many_cells, number, {}};
  table_cells_ += layout_.columns;
  return std::nullopt;
}

}  // namespace vemaru::detail
