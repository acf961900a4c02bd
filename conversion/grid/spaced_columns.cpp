// Columns set apart by spaces inside a frame: a box of one column, or a cell
// of a table with few bars, whose lines share runs of blank columns.
#include <algorithm>
#include <utility>

#include "grid/chars.h"
#include "grid/reader.h"

namespace vemaru::detail {

namespace {

// A word of a piece: a run of characters that are no space.
struct Word {
  std::uint32_t first = 0;  // its display columns [first, last)
  std::uint32_t last = 0;
  std::uint32_t other = 0;  // its first column in the other width
  std::uint32_t begin = 0;  // its bytes in the line's text
  std::uint32_t end = 0;
};

// A column that every line splitting a stretch leaves blank runs this wide at least.
constexpr std::uint32_t kGapColumns = 2;

// Tells whether a character ends a sentence or a clause: a cell that ends
// so with text after it in its line is prose set out with spaces.
bool ends_clause(char c) {
  return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?';
}

// Adds the words of a piece to words: the text [begin, end) of a line,
// starting at display column column (other in the other width).
void find_words(Encoding encoding, std::string_view text, const GridPiece& piece, bool other_width,
                std::vector<Word>& words) {
  const auto* const base = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* p = base + piece.begin;
  const unsigned char* const end = base + piece.end;
  std::uint32_t column = piece.column;
  std::uint32_t other = piece.other_column;
  bool in_word = false;
  while (p < end) {
    const GridChar c = grid_char(encoding, p, end);
    const bool blank = *p == ' ' || *p == '\t' ||
                       (encoding == Encoding::utf8 && c.size == 3 && p[0] == 0xE3 && p[1] == 0x80 &&
                        p[2] == 0x80) ||
                       (encoding == Encoding::cp932 && c.size == 2 && p[0] == 0x81 && p[1] == 0x40);
    const auto at = static_cast<std::uint32_t>(p - base);
    if (blank) {
      if (in_word) {
        words.back().last = column;
        words.back().end = at;
      }
      in_word = false;
    } else if (!in_word) {
      words.push_back({column, column, other, at, at});
      in_word = true;
    }
    if (*p == '\t') {
      column = next_tab_stop(column);
      other = next_tab_stop(other);
    } else {
      column += other_width ? c.other_width : c.width;
      other += other_width ? c.width : c.other_width;
    }
    p += c.size;
  }
  if (in_word) {
    words.back().last = column;
    words.back().end = static_cast<std::uint32_t>(p - base);
  }
}

// Tells whether words (of one line) are two runs or more set apart by a
// gap of kGapColumns blank columns.
bool several_runs(const std::vector<Word>& words, std::size_t from, std::size_t to) {
  for (std::size_t w = from + 1; w < to; ++w)
    if (words[w].first >= words[w - 1].last + kGapColumns) return true;
  return false;
}

// Tells whether a piece may hold runs set apart by kGapColumns blank
// columns: it has two spaces in a row, a tab or the bytes of an ideographic
// space. A blank run narrower than that is one space, and plain words are
// passed a byte at a time without decoding.
bool may_have_gap(Encoding encoding, std::string_view text, const GridPiece& piece) {
  // Most pieces come from a reading that looked at their blanks already.
  if (!piece.wide_blank) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + piece.begin;
  const auto* const end = reinterpret_cast<const unsigned char*>(text.data()) + piece.end;
  const unsigned char lead = encoding == Encoding::utf8 ? 0xE3 : 0x81;
  for (; p < end; ++p) {
    const unsigned char c = *p;
    if (c > ' ' && c != lead) continue;
    if (c == '\t') return true;
    if (c == ' ' && end - p >= 2 && p[1] == ' ') return true;
    if (c == lead && encoding == Encoding::utf8 && end - p >= 3 && p[1] == 0x80 && p[2] == 0x80)
      return true;
    if (c == lead && encoding == Encoding::cp932 && end - p >= 2 && p[1] == 0x40) return true;
  }
  return false;
}

}  // namespace

bool GridReader::split_at_gaps(Layout& layout) {
  // Every content line has the same separators, at the same columns.
  const Held* model = nullptr;
  std::size_t content = 0;
  for (const Held& line : held_) {
    if (line.kind != GridLineKind::content) continue;
    ++content;
    if (!model) {
      model = &line;
      continue;
    }
    if (line.mark_count != model->mark_count ||
        !std::equal(marks_.begin() + static_cast<std::ptrdiff_t>(line.first_mark),
                    marks_.begin() + static_cast<std::ptrdiff_t>(line.first_mark + line.mark_count),
                    marks_.begin() + static_cast<std::ptrdiff_t>(model->first_mark)))
      return false;
  }
  if (!model || content < 2 || model->mark_count < 2) return false;
  const std::size_t marks = model->mark_count;
  // By stretch between two separators: how many content lines may hold
  // several runs there (two are enough), or kNoRuns once a line holds no
  // text there. One pass over the lines, and most tables end here.
  constexpr std::uint32_t kNoRuns = UINT32_MAX;
  std::vector<std::uint32_t> may_split(marks, 0);
  for (const Held& line : held_) {
    if (line.kind != GridLineKind::content) continue;
    const std::string_view text = std::string_view(text_).substr(line.text_offset);
    for (std::size_t p = 1; p < marks; ++p) {
      std::uint32_t& count = may_split[p];
      if (count == kNoRuns) continue;
      const GridPiece& piece = pieces_[line.first_piece + p];
      if (!piece.has_text() || piece.rule) {
        count = kNoRuns;
      } else if (count < 2 && may_have_gap(encoding_, text, piece)) {
        ++count;
      }
    }
  }
  if (std::none_of(may_split.begin(), may_split.end(),
                   [](std::uint32_t count) { return count >= 2 && count != kNoRuns; }))
    return false;
  // The gaps found, by the piece they split: (piece, column of the gap's first blank).
  std::vector<std::pair<std::size_t, std::uint32_t>> gaps;
  std::vector<Word> words;
  std::vector<std::size_t> line_words;  // by content line: its first word, and one past the last
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
  std::vector<unsigned char> splits;  // by content line: it is split at the gaps
  // The junctions of the rules, ascending.
  // A rule with the junctions of the one before adds none (most rules of a table).
  std::vector<std::uint32_t> junctions;
  rule_junctions(marks_, junctions);
  std::vector<std::size_t> line_text;  // by content line: where its text starts in text_
  for (const Held& line : held_)
    if (line.kind == GridLineKind::content) line_text.push_back(line.text_offset);
  for (std::size_t p = 1; p < marks; ++p) {
    const std::uint32_t left = marks_[model->first_mark + p - 1];
    const std::uint32_t right = marks_[model->first_mark + p];
    // No rule has a junction over the stretch.
    const auto inside =
        std::upper_bound(junctions.begin(), junctions.end(), left + kGridSnapColumns);
    if (inside != junctions.end() && *inside + kGridSnapColumns < right) continue;
    // Two lines of several runs at least, or nothing to split.
    if (may_split[p] < 2 || may_split[p] == kNoRuns) continue;
    bool text = true;
    words.clear();
    line_words.clear();
    for (const Held& line : held_) {
      if (line.kind != GridLineKind::content) continue;
      const GridPiece& piece = pieces_[line.first_piece + p];
      text &= piece.has_text() && !piece.rule;
      line_words.push_back(words.size());
      if (text)
        find_words(encoding_, std::string_view(text_).substr(line.text_offset), piece,
                   layout.other_width, words);
    }
    line_words.push_back(words.size());
    if (!text) continue;
    // The columns that the lines of several runs fill, merged where fewer
    // than kGapColumns blank columns part them.
    spans.clear();
    std::size_t runs = 0;
    for (std::size_t l = 0; l + 1 < line_words.size(); ++l) {
      if (!several_runs(words, line_words[l], line_words[l + 1])) continue;
      ++runs;
      for (std::size_t w = line_words[l]; w < line_words[l + 1]; ++w)
        spans.emplace_back(words[w].first, words[w].last);
    }
    if (runs < 2) continue;
    std::sort(spans.begin(), spans.end());
    std::size_t kept = 0;
    for (const auto& span : spans) {
      if (kept > 0 && span.first < spans[kept - 1].second + kGapColumns) {
        spans[kept - 1].second = std::max(spans[kept - 1].second, span.second);
      } else {
        spans[kept++] = span;
      }
    }
    spans.resize(kept);
    if (kept < 2) continue;
    // A line of several runs whose run ends a clause before the next is prose.
    bool prose = false;
    for (std::size_t l = 0; l + 1 < line_words.size() && !prose; ++l) {
      const std::size_t from = line_words[l];
      const std::size_t to = line_words[l + 1];
      if (!several_runs(words, from, to)) continue;
      for (std::size_t w = from; w + 1 < to && !prose; ++w) {
        if (words[w + 1].first < words[w].last + kGapColumns) continue;
        const char* const line = text_.data() + line_text[l];
        prose = ends_clause(line[words[w].end - 1]);
        // A + alone after a gap is psql's mark of a line going on, no column.
        const Word& next = words[w + 1];
        prose |= next.end == next.begin + 1 && line[next.begin] == '+';
      }
    }
    if (prose) continue;
    for (std::size_t s = 0; s + 1 < kept; ++s) gaps.emplace_back(p, spans[s].second);
  }
  if (gaps.empty()) return false;
  layout.gaps = gaps;
  layout.gap_marks = marks;

  // Rebuild the marks and pieces of the content lines with a separator at
  // each gap. A line of one run across a gap (a title, a note) stays whole,
  // and so do the lines of one run each of a first group of their own above
  // the columns.
  std::vector<std::uint32_t> new_marks;
  std::vector<std::uint32_t> new_other;
  std::vector<GridPiece> new_pieces;
  new_marks.reserve(marks_.size() + gaps.size() * content);
  new_other.reserve(marks_.size() + gaps.size() * content);
  new_pieces.reserve(pieces_.size() + gaps.size() * content);
  // The first group, when it is lines of one run alone with rules below.
  std::size_t title_end = 0;
  {
    std::size_t i = 0;
    while (i < held_.size() && held_[i].kind == GridLineKind::rule) ++i;
    std::size_t j = i;
    bool single = true;
    for (; j < held_.size() && held_[j].kind == GridLineKind::content; ++j) {
      const Held& line = held_[j];
      for (std::size_t p = 1; p < marks && single; ++p) {
        words.clear();
        const GridPiece& piece = pieces_[line.first_piece + p];
        if (!piece.has_text()) continue;
        find_words(encoding_, std::string_view(text_).substr(line.text_offset), piece,
                   layout.other_width, words);
        single = !several_runs(words, 0, words.size());
      }
    }
    bool later = false;
    for (std::size_t k = j; k < held_.size(); ++k) later |= held_[k].kind == GridLineKind::content;
    if (single && later && j > i) title_end = j;
  }
  // Keeps a line's marks as they are, in both widths.
  const auto keep_marks = [&](const Held& line) {
    const auto from = static_cast<std::ptrdiff_t>(line.first_mark);
    const auto to = static_cast<std::ptrdiff_t>(line.first_mark + line.mark_count);
    new_marks.insert(new_marks.end(), marks_.begin() + from, marks_.begin() + to);
    new_other.insert(new_other.end(), other_marks_.begin() + from, other_marks_.begin() + to);
  };
  for (std::size_t i = 0; i < held_.size(); ++i) {
    Held& line = held_[i];
    const std::size_t first_mark = new_marks.size();
    const std::size_t first_piece = new_pieces.size();
    if (line.kind != GridLineKind::content) {
      keep_marks(line);
      line.first_mark = first_mark;
      continue;
    }
    std::size_t added = 0;
    if (i < title_end) {
      keep_marks(line);
      new_pieces.insert(
          new_pieces.end(), pieces_.begin() + static_cast<std::ptrdiff_t>(line.first_piece),
          pieces_.begin() + static_cast<std::ptrdiff_t>(line.first_piece + line.mark_count + 1));
    } else {
      added = split_line(layout, line, new_marks, new_other, new_pieces);
    }
    line.first_mark = first_mark;
    line.first_piece = first_piece;
    line.mark_count += added;
  }
  marks_.swap(new_marks);
  other_marks_.swap(new_other);
  pieces_.swap(new_pieces);
  return true;
}

std::size_t GridReader::split_line(const Layout& layout, const Held& line,
                                   std::vector<std::uint32_t>& marks,
                                   std::vector<std::uint32_t>& other_marks,
                                   std::vector<GridPiece>& pieces) const {
  const std::vector<std::pair<std::size_t, std::uint32_t>>& gaps = layout.gaps;
  std::vector<Word> words;
  const std::string_view text = std::string_view(text_).substr(line.text_offset);
  std::size_t added = 0;
  std::size_t g = 0;
  for (std::size_t p = 0; p <= line.mark_count; ++p) {
    if (p > 0) {
      marks.push_back(marks_[line.first_mark + p - 1]);
      other_marks.push_back(other_marks_[line.first_mark + p - 1]);
    }
    const GridPiece& piece = pieces_[line.first_piece + p];
    const std::size_t from = g;
    while (g < gaps.size() && gaps[g].first == p) ++g;
    if (from == g) {
      pieces.push_back(piece);
      continue;
    }
    words.clear();
    find_words(encoding_, text, piece, layout.other_width, words);
    // A word across a gap keeps the piece whole.
    // Words and gaps both ascend: the first gap that does not end before a
    // word is the one it may reach across.
    bool across = false;
    for (std::size_t w = 0, k = from; w < words.size() && !across; ++w) {
      while (k < g && gaps[k].second + kGapColumns <= words[w].first) ++k;
      across = k < g && words[w].last > gaps[k].second;
    }
    if (across) {
      pieces.push_back(piece);
      continue;
    }
    std::size_t w = 0;
    for (std::size_t k = from; k <= g; ++k) {
      const std::uint32_t limit = k < g ? gaps[k].second : UINT32_MAX;
      GridPiece part;
      part.begin = part.end = k == from ? piece.begin : pieces.back().end;
      const std::size_t start = w;
      while (w < words.size() && words[w].first < limit) ++w;
      if (w > start) {
        part.begin = words[start].begin;
        part.end = words[w - 1].end;
        part.column = words[start].first;
        part.other_column = words[start].other;
      }
      pieces.push_back(part);
      if (k < g) {
        // The gap's column in the other width: where this line stands there.
        std::uint32_t other = gaps[k].second;
        if (w > start) other = words[w - 1].other + (gaps[k].second - words[w - 1].first);
        marks.push_back(gaps[k].second);
        other_marks.push_back(other);
        ++added;
      }
    }
  }
  return added;
}

}  // namespace vemaru::detail
