#include "grid/column_rules.h"

#include <algorithm>

#include "grid/chars.h"
#include "grid/reader.h"
#include "kernels/chars.h"
#include "lines/limits.h"

namespace vemaru::detail {

namespace {

// Tells whether a line holds a run of three - or = in a row: none that does
// not is a column rule.
bool may_be_rule(std::string_view text) {
  for (const char c : {'-', '='}) {
    for (std::size_t at = text.find(c); at != std::string_view::npos; at = text.find(c, at + 1)) {
      if (at + 2 >= text.size()) break;
      if (text[at + 1] == c && text[at + 2] == c) return true;
    }
  }
  return false;
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t") == std::string_view::npos;
}

// Tells whether a line opens or closes a code fence of Markdown: ``` or ~~~
// after spaces, which ends whatever table stands above it.
bool is_fence(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos || text.size() - start < 3) return false;
  const char c = text[start];
  return (c == '`' || c == '~') && text[start + 1] == c && text[start + 2] == c;
}

bool is_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Gives a line without the spaces and tabs at its end.
std::string_view trim_end(std::string_view text) {
  return text.substr(0, text.find_last_not_of(" \t") + 1);
}

// Tells whether a line is the quotes alone that close a Python docstring
// around a table (""" or '''): it ends the table, no row of it.
bool closes_docstring(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  text = trim_end(text.substr(start));
  return text == "\"\"\"" || text == "'''";
}

// Tells whether a line is a database shell's prompt, which ends the output
// printed above it: sqlite>, mysql>, MariaDB [db]>, duckdb's D, psql's db=#,
// db=>, db-# and db->, alone or before what was typed.
bool is_prompt(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  text.remove_prefix(start);
  const std::size_t space = std::min(text.find_first_of(" \t"), text.size());
  const std::string_view word = text.substr(0, space);
  if (word == "sqlite>" || word == "mysql>" || word == "duckdb>" || word == "...>") return true;
  if (word == "MariaDB") return text.find("]>") != std::string_view::npos;
  if (word.size() >= 3 && (word.ends_with("=#") || word.ends_with("=>") || word.ends_with("-#") ||
                           word.ends_with("->"))) {
    return std::all_of(word.begin(), word.end() - 2, is_letter_or_digit);
  }
  // duckdb's D: alone, or before a dot command or a statement's first keyword.
  if (word != "D") return false;
  std::string_view rest = text.substr(space);
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  if (rest.empty() || rest.front() == '.') return true;
  std::string keyword(rest.substr(0, std::min(rest.find_first_of(" \t;"), rest.size())));
  for (char& c : keyword) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  for (const char* statement :
       {"SELECT", "FROM", "WITH", "INSERT", "UPDATE", "DELETE", "CREATE", "DROP", "ALTER", "SHOW",
        "DESCRIBE", "SUMMARIZE", "PRAGMA", "COPY", "ATTACH", "INSTALL", "LOAD", "SET", "EXPLAIN"})
    if (keyword == statement) return true;
  return false;
}

// Tells whether a line is the footer under a result: psql's (1 row) and
// (N rows), or with affected sqlcmd's (1 row affected) and (N rows affected).
bool is_row_count(const std::vector<std::string_view>& words, bool affected) {
  if (words.size() != (affected ? 3u : 2u) || words[0].size() < 2 || words[0].front() != '(')
    return false;
  const std::string_view count = words[0].substr(1);
  if (!std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  // Older sqlcmd says (1 rows affected).
  if (affected)
    return (words[1] == "rows" || (count == "1" && words[1] == "row")) && words[2] == "affected)";
  return words[1] == (count == "1" ? "row)" : "rows)");
}

}  // namespace

ColumnRuleReader::ColumnRuleReader(Encoding encoding, bool one_line, const Joiner& joiner,
                                   RecordWriter& writer, std::vector<Warning>& warnings,
                                   std::uint64_t& records)
    : encoding_(encoding),
      one_line_(one_line),
      joiner_(joiner),
      writer_(writer),
      warnings_(warnings),
      records_(records),
      hold_bytes_(kGridHoldBytes) {}

void ColumnRuleReader::shape_of(std::string_view text, Shape& shape) const {
  shape.words.clear();
  shape.rule = 0;
  shape.banner = false;
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = begin + text.size();
  std::uint32_t column = 0;
  bool in_word = false;
  bool rule = true;  // every word so far is one - or = repeated, the same in all
  bool long_run = false;
  char dash = 0;
  for (const unsigned char* p = begin; p < end;) {
    const unsigned char b = *p;
    std::uint32_t size = 1;
    std::uint32_t width = 1;
    bool space = b == ' ' || b == '\t';
    if (b == '\t') {
      width = next_tab_stop(column) - column;
    } else if (b >= 0x80) {
      const GridChar c = grid_char(encoding_, p, end);
      size = c.size;
      width = c.width;
      // The ideographic space, U+3000.
      space = encoding_ == Encoding::utf8 ? size == 3 && b == 0xE3 && p[1] == 0x80 && p[2] == 0x80
                                          : size == 2 && b == 0x81 && p[1] == 0x40;
    }
    const auto offset = static_cast<std::uint32_t>(p - begin);
    if (space) {
      in_word = false;
    } else {
      if (!in_word) shape.words.push_back({column, column, offset, offset});
      in_word = true;
      Word& word = shape.words.back();
      word.last = column + (width > 0 ? width - 1 : 0);
      word.end = offset + size;
      if (rule) {
        if (dash == 0 && (b == '-' || b == '=')) dash = static_cast<char>(b);
        rule = b == static_cast<unsigned char>(dash);
      }
    }
    column += width;
    p += size;
  }
  if (!rule || shape.words.size() < 2) return;
  for (const Word& word : shape.words) long_run |= word.last - word.first >= 2;
  if (!long_run) return;
  shape.rule = dash;
  shape.banner =
      dash == '-' && shape.words.size() == 2 && shape.words[0].last - shape.words[0].first == 1;
}

bool ColumnRuleReader::fits(const std::vector<Word>& words, const std::vector<Word>& runs,
                            Gaps gaps, std::vector<std::uint32_t>* columns) {
  if (columns) columns->clear();
  std::size_t run = 0;
  bool from_gap = false;  // a word starts in a gap
  bool several = false;   // the words are in two columns or more
  std::size_t first_column = 0;
  for (const Word& word : words) {
    while (run + 1 < runs.size() && runs[run + 1].first <= word.first) ++run;
    if (word.first < runs[run].first) return false;
    std::size_t column = run;
    // Text in the last column may run past its rule.
    if (run + 1 == runs.size()) {
    } else if (gaps == Gaps::none) {
      if (word.last > runs[run].last) return false;
    } else if (word.first <= runs[run].last && word.last < runs[run + 1].first) {
      // From inside the run on into the gap after it, as far as the column
      // before the next run: a value padded past its heading, wide
      // characters filling the gap, reStructuredText's text past its rule.
    } else if (gaps == Gaps::run_on) {
      return false;
    } else if (word.first > runs[run].last && word.last + 1 < runs[run + 1].first) {
      // In the gap after the run, a space short of the next: a word of a
      // cell set apart by a space.
      from_gap = true;
    } else if (word.first > runs[run].last && word.last >= runs[run + 1].last &&
               (run + 2 == runs.size() || word.last + 1 < runs[run + 2].first)) {
      // From the gap to the next run's end or past it: a value aligned to the
      // right of its heading.
      column = run + 1;
    } else {
      return false;
    }
    if (columns) columns->push_back(static_cast<std::uint32_t>(column));
    if (&word == words.data()) first_column = column;
    several |= column != first_column;
  }
  // Words in the gaps of a line with text in one column alone are prose
  // (a prompt and what was typed), no cell.
  return !from_gap || several;
}

bool ColumnRuleReader::same_runs(const std::vector<Word>& runs) const {
  if (runs.size() != columns_.size()) return false;
  for (std::size_t i = 0; i < runs.size(); ++i)
    if (runs[i].first != columns_[i].first || runs[i].last != columns_[i].last) return false;
  return true;
}

bool ColumnRuleReader::covers_columns(const std::vector<Word>& runs) const {
  std::size_t column = 0;
  for (const Word& run : runs) {
    while (column < columns_.size() && columns_[column].first < run.first) ++column;
    if (column == columns_.size() || columns_[column].first != run.first) return false;
    while (column < columns_.size() && columns_[column].last < run.last) ++column;
    if (column == columns_.size() || columns_[column].last != run.last) return false;
    ++column;
  }
  return true;
}

void ColumnRuleReader::reset() {
  phase_ = Phase::idle;
  columns_.clear();
  rule_ = 0;
  into_gaps_ = false;
  wrote_ = false;
  header_due_ = false;
  headed_ = false;
  blocks_ = false;
  gapped_ = false;
  gap_due_ = false;
  heads_.clear();
  dashed_ = false;
  single_ = false;
  single_gap_ = false;
  single_bytes_ = 0;
  text_.clear();
  kept_.clear();
  candidate_.clear();
  row_.clear();
  row_text_.clear();
  row_lines_ = 0;
  table_bytes_ = 0;
  table_cells_ = 0;
  heading_.clear();
  page_ = Page::none;
  spaced_ = false;
  spaced_lines_.clear();
  spaced_text_.clear();
}

void ColumnRuleReader::note_head(std::string_view text, std::uint64_t number) {
  if (!dashed_) return;
  if (heads_.size() == kMultilineHeads) {
    dashed_ = false;
    heads_.clear();
    return;
  }
  if (heads_.empty()) heads_text_.clear();
  heads_.push_back({number, heads_text_.size(), text.size(), {}});
  heads_text_.append(text);
}

void ColumnRuleReader::keep(std::string_view text, std::uint64_t number) {
  kept_.push_back({number, text_.size(), text.size(), {}});
  text_.append(text);
}

void ColumnRuleReader::drop_single() {
  single_ = false;
  single_gap_ = false;
  single_bytes_ = 0;
  kept_.clear();
  text_.clear();
}

std::optional<RowFailure> ColumnRuleReader::take_single(std::string_view text, std::uint64_t number,
                                                        std::size_t raw_size, bool& done) {
  shape_of(text, shape_);
  const std::vector<Word>& words = shape_.words;
  if (words.empty() && !single_gap_ && kept_.size() >= 2 && kept_.size() <= kColumnRuleBlankReach) {
    // sqlcmd's blank line between the values and its footer: near enough to
    // the run of - for the threads not to cut the source there.
    single_gap_ = true;
    single_bytes_ += raw_size + 1;
    return std::nullopt;
  }
  if (!words.empty() && words.front().first == single_run_.first && kept_.size() >= 2) {
    std::vector<std::string_view> texts;
    for (const Word& word : words) texts.push_back(text.substr(word.begin, word.end - word.begin));
    if (is_row_count(texts, single_gap_)) {
      // The footer: the heading and the values are a table of one column.
      columns_.assign(1, single_run_);
      rule_ = '-';
      table_bytes_ = single_bytes_ + raw_size + 1;
      done = true;
      auto failure = write_kept();
      if (wrote_) writer_.end_table();
      reset();
      return failure;
    }
  }
  const bool inside = !words.empty() && words.front().first >= single_run_.first &&
                      words.back().last <= single_run_.last;
  const std::size_t kept_bytes = text_.size() + text.size() + kGridLineCost * (kept_.size() + 1);
  if (!inside || single_gap_ || kept_bytes > hold_bytes_) {
    drop_single();
    return std::nullopt;
  }
  keep(text, number);
  single_bytes_ += raw_size + 1;
  return std::nullopt;
}

void ColumnRuleReader::start_spaced(std::size_t raw_size) {
  const Word run = shape_.words[0];
  Shape heading;
  std::string_view text = candidate_;
  const auto inside = [&] {
    shape_of(text, heading);
    return heading.words.size() >= 2 && heading.rule == 0 &&
           heading.words.front().first >= run.first && heading.words.back().first <= run.last;
  };
  // A table in a string literal, its quote at the end of the code before
  // it (after a space, =, (, @, a quote or at the start of a line): the heading is
  // the text after the quote, the lines below go on from their first column.
  const std::size_t quote = text.find_last_of("\"'`");
  const bool opens = quote != std::string_view::npos && quote + 1 < text.size() &&
                     text[quote + 1] != ' ' && text[quote + 1] != '\t' &&
                     (quote == 0 || std::string_view(" \t=(@\"'`").find(text[quote - 1]) !=
                                        std::string_view::npos);
  if (opens) text.remove_prefix(quote + 1);
  if (!inside()) return;
  spaced_starts_.clear();
  spaced_gaps_.clear();
  for (std::size_t w = 0; w < heading.words.size(); ++w) {
    spaced_starts_.push_back(heading.words[w].first);
    spaced_gaps_.push_back(w == 0 ? 0 : heading.words[w].first - heading.words[w - 1].last - 1);
  }
  if (*std::max_element(spaced_gaps_.begin(), spaced_gaps_.end()) < 2) return;
  spaced_ = true;
  spaced_text_.assign(text);
  spaced_lines_.assign(1, {candidate_number_, 0, text.size(), {}});
  spaced_bytes_ = candidate_.size() + 1 + raw_size + 1;
}

std::optional<RowFailure> ColumnRuleReader::take_spaced(std::string_view text, std::uint64_t number,
                                                        std::size_t raw_size) {
  shape_of(text, shape_);
  const std::vector<Word>& words = shape_.words;
  if (words.empty() || shape_.rule != 0 || is_fence(text) || is_prompt(text) ||
      closes_docstring(text))
    return end_spaced(shape_.rule == 0);
  // The starts that the line leaves a blank column before.
  std::vector<std::uint32_t> starts;
  std::vector<std::uint32_t> gaps;
  std::size_t word = 0;
  for (std::size_t s = 0; s < spaced_starts_.size(); ++s) {
    const std::uint32_t start = spaced_starts_[s];
    while (word < words.size() && words[word].last + 1 < start) ++word;
    if (s > 0 && word < words.size() && words[word].first < start) continue;
    starts.push_back(start);
    gaps.push_back(spaced_gaps_[s]);
  }
  // Its words by column: text in two columns or more, the first in the
  // first, and a gap of two blank columns or more before one of them.
  std::size_t columns = 0;
  bool wide_gap = false;
  if (starts.size() >= 2 && words.front().first >= starts[0] && words.front().first < starts[1]) {
    std::size_t column = SIZE_MAX;
    for (std::size_t w = 0; w < words.size(); ++w) {
      std::size_t at = column == SIZE_MAX ? 0 : column;
      while (at + 1 < starts.size() && starts[at + 1] <= words[w].first) ++at;
      if (at == column) continue;
      ++columns;
      column = at;
      wide_gap |= w > 0 && words[w].first >= words[w - 1].last + 3;
    }
  }
  const std::size_t held =
      spaced_text_.size() + text.size() + kGridLineCost * (spaced_lines_.size() + 1);
  if (columns < 2 || !wide_gap || held > hold_bytes_) {
    // psql's footer under its result of one column: that table, not this.
    std::vector<std::string_view> texts;
    for (const Word& w : words) texts.push_back(text.substr(w.begin, w.end - w.begin));
    return end_spaced(held <= hold_bytes_ && !(single_ && is_row_count(texts, false)));
  }
  spaced_starts_ = std::move(starts);
  spaced_gaps_ = std::move(gaps);
  spaced_lines_.push_back({number, spaced_text_.size(), text.size(), {}});
  spaced_text_.append(text);
  spaced_bytes_ += raw_size + 1;
  return std::nullopt;
}

std::optional<RowFailure> ColumnRuleReader::end_spaced(bool write) {
  spaced_ = false;
  write = write && spaced_lines_.size() >= 3 &&
          *std::max_element(spaced_gaps_.begin(), spaced_gaps_.end()) >= 2;
  std::optional<RowFailure> failure;
  if (write) {
    drop_single();
    columns_.clear();
    for (std::size_t s = 0; s < spaced_starts_.size(); ++s) {
      const std::uint32_t last =
          s + 1 < spaced_starts_.size() ? spaced_starts_[s + 1] - 1 : UINT32_MAX;
      columns_.push_back({spaced_starts_[s], last, 0, 0});
    }
    for (const Kept& line : spaced_lines_)
      keep(std::string_view(spaced_text_).substr(line.offset, line.size), line.number);
    table_bytes_ = spaced_bytes_;
    table_cells_ = 0;
    failure = write_kept();
    if (wrote_) writer_.end_table();
    wrote_ = false;
    columns_.clear();
    table_bytes_ = 0;
    table_cells_ = 0;
  }
  spaced_lines_.clear();
  spaced_text_.clear();
  return failure;
}

std::optional<RowFailure> ColumnRuleReader::take(std::string_view text, std::uint64_t number,
                                                 std::size_t raw_size) {
  if (spaced_) {
    if (auto failure = take_spaced(text, number, raw_size)) return failure;
  }
  if (phase_ == Phase::idle && single_) {
    bool done = false;
    auto failure = take_single(text, number, raw_size, done);
    if (failure || done) return failure;
  }
  if (phase_ == Phase::idle) {
    // Most prose: kept as the header it may be, unless it is blank.
    if (!may_be_rule(text)) {
      if (blank(text)) {
        candidate_.clear();
        heads_.clear();
        dashed_ = false;
      } else {
        candidate_.assign(text);
        candidate_number_ = number;
        note_head(text, number);
      }
      return std::nullopt;
    }
    shape_of(text, shape_);
    return take_idle(text, number, raw_size);
  }
  shape_of(text, shape_);
  const bool empty = shape_.words.empty();
  ++since_rule_;
  if (empty && phase_ == Phase::body && headed_ && since_rule_ <= kColumnRuleBlankReach) {
    // Blank lines between the rows of a table under a header ruled with =
    // (reStructuredText's) or in pandoc's multiline tables, near enough to
    // its rule for the threads to know; in the latter each ends a row.
    table_bytes_ += raw_size + 1;
    if (blocks_ && !header_due_) return write_row();
    return std::nullopt;
  }
  if (phase_ == Phase::body && !heading_.empty() && (page_ != Page::none || empty)) {
    bool done = false;
    auto failure = take_page_break(text, number, raw_size, done);
    if (failure || done) return failure;
  }
  if (empty && phase_ == Phase::top && rule_ == '-' && !kept_.empty() &&
      since_rule_ <= kColumnRuleBlankReach) {
    // Between two rules of -, blank lines make each block of lines a row
    // (pandoc's multiline tables without a header).
    table_bytes_ += raw_size + 1;
    gapped_ = true;
    gap_due_ = true;
    return std::nullopt;
  }
  const bool own_rule = shape_.rule == rule_ && same_runs(shape_.words);
  // A shell's prompt after the output ends it, whichever columns its words fall in.
  // reStructuredText's text may run past its column's rule into the gap
  // (docutils allows it in the last column; people do it in every one).
  const Gaps gaps = into_gaps_ ? Gaps::placed : rule_ == '=' ? Gaps::run_on : Gaps::none;
  const bool line_fits = !empty && shape_.rule == 0 && fits(shape_.words, columns_, gaps) &&
                         !(phase_ != Phase::top && is_prompt(text)) && !closes_docstring(text) &&
                         !is_fence(text);
  table_bytes_ += raw_size + 1;
  switch (phase_) {
    case Phase::idle:
      break;
    case Phase::top: {
      const bool unfit = !kept_.empty() && kept_.back().unfit;
      if (shape_.rule != 0 && shape_.rule != rule_ && rule_ == '=' && !kept_.empty() &&
          kept_.back().spans.empty() && covers_columns(shape_.words)) {
        // Spans under a line of the header.
        Kept& line = kept_.back();
        Shape above;
        shape_of(std::string_view(text_).substr(line.offset, line.size), above);
        if (!fits(above.words, shape_.words)) break;
        line.spans = shape_.words;
        line.unfit = false;
        return std::nullopt;
      }
      if (unfit) break;
      if (own_rule) {
        if (kept_.empty()) break;  // two rules with nothing between
        if (gapped_) {
          // Blocks of lines between blank lines, closed by the rule: rows.
          blocks_ = true;
          phase_ = Phase::second;
          return end();
        }
        phase_ = Phase::second;
        since_rule_ = 0;
        return std::nullopt;
      }
      // A line over two columns may be one of the header that spans mark.
      const bool may_span = !empty && shape_.rule == 0 && rule_ == '=';
      // Each line kept costs its place in kept_ beside its text.
      static_assert(sizeof(Kept) <= kGridLineCost);
      const std::size_t kept_bytes =
          text_.size() + text.size() + kGridLineCost * (kept_.size() + 1);
      if (!(line_fits || may_span) || kept_bytes > hold_bytes_) break;
      keep(text, number);
      kept_.back().unfit = !line_fits;
      kept_.back().after_gap = gap_due_;
      gap_due_ = false;
      return std::nullopt;
    }
    case Phase::second:
      if (line_fits) {
        // The lines kept are the header, this one the first of the body.
        if (auto failure = write_kept()) return failure;
        phase_ = Phase::body;
        headed_ = rule_ == '=';
        return take_body(text, number);
      }
      // A rule of the same runs right after the second: a header with no body.
      if (auto failure = end()) return failure;
      if (own_rule) return std::nullopt;
      return empty ? std::nullopt : take_idle(text, number, raw_size);
    case Phase::body:
      if (line_fits) return take_body(text, number);
      if (auto failure = end()) return failure;
      if (own_rule || empty) return std::nullopt;
      return take_idle(text, number, raw_size);
  }
  // The table in the making is none: the line starts again.
  reset();
  return empty ? std::nullopt : take_idle(text, number, raw_size);
}

std::optional<RowFailure> ColumnRuleReader::take_page_break(std::string_view text,
                                                            std::uint64_t number,
                                                            std::size_t raw_size, bool& done) {
  done = true;
  const bool empty = shape_.words.empty();
  if (empty && page_ != Page::heading && !header_due_ && since_rule_ <= kColumnRuleBlankReach) {
    // Blank lines at the end of a page, near enough to the rule for the
    // threads not to cut the source there.
    page_ = Page::blank;
    table_bytes_ += raw_size + 1;
    return std::nullopt;
  }
  if (page_ == Page::blank && !empty && trim_end(text) == trim_end(heading_)) {
    // The heading printed again at the top of the next page.
    page_ = Page::heading;
    page_number_ = number;
    page_size_ = raw_size;
    table_bytes_ += raw_size + 1;
    return std::nullopt;
  }
  if (page_ == Page::heading && shape_.rule == rule_ && same_runs(shape_.words)) {
    // And its rule: the rows go on under them.
    page_ = Page::none;
    since_rule_ = 0;
    table_bytes_ += raw_size + 1;
    return std::nullopt;
  }
  // No page break: the table ended at the blank line, and the lines held
  // since are read again without it.
  const Page page = page_;
  const std::string heading = heading_;
  const std::uint64_t heading_number = page_number_;
  const std::size_t heading_size = page_size_;
  if (auto failure = end()) return failure;
  if (page == Page::heading) {
    if (auto failure = take(heading, heading_number, heading_size)) return failure;
  }
  return take(text, number, raw_size);
}

std::optional<RowFailure> ColumnRuleReader::take_idle(std::string_view text, std::uint64_t number,
                                                      std::size_t raw_size) {
  if (shape_.rule == 0) {
    const bool dash_line =
        shape_.words.size() == 1 && shape_.words[0].last - shape_.words[0].first >= 2 &&
        text.find_first_not_of("- \t", shape_.words[0].begin) >= shape_.words[0].end &&
        text[shape_.words[0].begin] == '-';
    if (dash_line && !candidate_.empty()) start_spaced(raw_size);
    if (dash_line && !candidate_.empty()) {
      // A heading inside a single run of - may be psql's over one column.
      Shape heading;
      shape_of(candidate_, heading);
      const Word run = shape_.words[0];
      drop_single();
      if (!heading.words.empty() && heading.words.front().first >= run.first &&
          heading.words.back().last <= run.last) {
        single_ = true;
        single_run_ = run;
        keep(candidate_, candidate_number_);
        single_bytes_ = candidate_.size() + 1 + raw_size + 1;
      }
    }
    candidate_.assign(text);
    candidate_number_ = number;
    if (dash_line) {
      // A line of one run of -: the top of a multiline table, its header below.
      heads_.clear();
      heads_text_.clear();
      dashed_ = true;
    } else {
      note_head(text, number);
    }
    return std::nullopt;
  }
  drop_single();
  columns_ = shape_.words;
  rule_ = shape_.rule;
  since_rule_ = 0;
  table_bytes_ = raw_size + 1;
  if (rule_ == '-' && dashed_ && !heads_.empty()) {
    // A multiline table's header: the lines between a line of one run of -
    // and the rule, each fitting its runs, with text over two runs or more.
    std::vector<bool> runs_with_text(columns_.size());
    bool all_fit = true;
    Shape head;
    for (const Kept& line : heads_) {
      shape_of(std::string_view(heads_text_).substr(line.offset, line.size), head);
      all_fit = all_fit && !head.words.empty() && head.rule == 0 && fits(head.words, columns_);
      for (const Word& word : head.words) {
        std::size_t at = 0;
        while (at + 1 < columns_.size() && columns_[at + 1].first <= word.first) ++at;
        runs_with_text[at] = true;
      }
    }
    if (all_fit && std::count(runs_with_text.begin(), runs_with_text.end(), true) >= 2) {
      for (const Kept& line : heads_) {
        keep(std::string_view(heads_text_).substr(line.offset, line.size), line.number);
        table_bytes_ += line.size + 1;
      }
      heads_.clear();
      dashed_ = false;
      candidate_.clear();
      header_due_ = true;
      blocks_ = true;
      headed_ = true;
      phase_ = Phase::body;
      return std::nullopt;
    }
  }
  heads_.clear();
  dashed_ = false;
  if (!candidate_.empty()) {
    // A header right above a single rule: each word inside a run, text over two runs or more.
    Shape header;
    shape_of(candidate_, header);
    std::size_t runs_with_text = 0;
    std::size_t run = SIZE_MAX;
    for (const Word& word : header.words) {
      std::size_t at = 0;
      while (at + 1 < columns_.size() && columns_[at + 1].first <= word.first) ++at;
      runs_with_text += at != run ? 1 : 0;
      run = at;
    }
    // Under a banner, a caption behind the same mark is no header.
    const bool caption = shape_.banner && !header.words.empty() &&
                         header.words[0].first == columns_[0].first &&
                         header.words[0].end - header.words[0].begin == 2 &&
                         candidate_.compare(header.words[0].begin, 2, "--") == 0;
    if (header.rule == 0 && !caption && runs_with_text >= 2 && fits(header.words, columns_)) {
      // Runs of - each as wide as its heading, the values under them padded
      // to the widest (influx's): a value starting in its run may go on into
      // the gap after it.
      into_gaps_ = rule_ == '-' && runs_with_text == columns_.size();
      for (std::size_t at = 0, word = 0; into_gaps_ && at < columns_.size(); ++at) {
        std::size_t last = word;
        while (last < header.words.size() &&
               (at + 1 == columns_.size() || header.words[last].first < columns_[at + 1].first))
          ++last;
        into_gaps_ = header.words[word].first == columns_[at].first &&
                     header.words[last - 1].last == columns_[at].last;
        word = last;
      }
      keep(candidate_, candidate_number_);
      table_bytes_ += candidate_.size() + 1;
      if (rule_ == '-') heading_ = candidate_;
      candidate_.clear();
      header_due_ = true;
      phase_ = Phase::body;
      return std::nullopt;
    }
  }
  candidate_.clear();
  if (shape_.banner) return std::nullopt;  // the lines below are comments, no cells
  phase_ = Phase::top;
  return std::nullopt;
}

std::optional<RowFailure> ColumnRuleReader::take_body(std::string_view text, std::uint64_t number) {
  if (header_due_) {
    // The header line: written once the table shows a body.
    header_due_ = false;
    if (auto failure = write_kept()) return failure;
  }
  const std::size_t offset = text_.size();
  text_.append(text);
  const Kept line{number, offset, text.size(), {}};
  // In a table ruled with =, a line whose first column is blank goes on with
  // the row above; in a multiline table every line of a block does.
  const bool goes_on = !one_line_ && !row_.empty() &&
                       (blocks_ || (rule_ == '=' && shape_.words.front().first > columns_[0].last));
  if (!goes_on) {
    if (auto failure = write_row()) return failure;
  } else if (row_lines_ >= static_cast<std::size_t>(kMaxRowLines)) {
    return RowFailure{Failure::too_many_lines, number, {}};
  }
  add_to_row(line, !goes_on);
  text_.resize(offset);
  return std::nullopt;
}

void ColumnRuleReader::add_to_row(const Kept& line, bool start) {
  if (start) {
    row_.assign(columns_.size(), {});
    row_text_.clear();
    row_line_ = line.number;
    row_lines_ = 0;
  }
  ++row_lines_;
  const std::string_view text = std::string_view(text_).substr(line.offset, line.size);
  Shape shape;
  shape_of(text, shape);
  const std::vector<Word>& runs = line.spans.empty() ? columns_ : line.spans;
  if (into_gaps_ && line.spans.empty() && fits(shape.words, columns_, Gaps::placed, &placed_)) {
    // Each word in the column it was placed in, a cell's words joined.
    for (std::size_t word = 0; word < shape.words.size();) {
      std::size_t last = word + 1;
      while (last < shape.words.size() && placed_[last] == placed_[word]) ++last;
      const std::uint32_t begin = shape.words[word].begin;
      const std::uint32_t end = shape.words[last - 1].end;
      row_[placed_[word]].push_back({row_text_.size(), end - begin, line.number});
      row_text_.append(text.substr(begin, end - begin));
      word = last;
    }
    return;
  }
  std::size_t run = 0;
  std::size_t word = 0;
  for (; run < runs.size(); ++run) {
    // The words that start in this run, the last run taking all the rest.
    std::size_t last = word;
    while (last < shape.words.size() &&
           (run + 1 == runs.size() || shape.words[last].first < runs[run + 1].first))
      ++last;
    if (last == word) continue;
    // A span's text goes to the first column it covers.
    std::size_t column = run;
    if (!line.spans.empty()) {
      column = 0;
      while (columns_[column].first != runs[run].first) ++column;
    }
    const std::uint32_t begin = shape.words[word].begin;
    const std::uint32_t end = shape.words[last - 1].end;
    row_[column].push_back({row_text_.size(), end - begin, line.number});
    row_text_.append(text.substr(begin, end - begin));
    word = last;
  }
}

std::optional<RowFailure> ColumnRuleReader::write_kept() {
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    const Kept& line = kept_[i];
    Shape shape;
    shape_of(std::string_view(text_).substr(line.offset, line.size), shape);
    const bool goes_on = blocks_ ? !one_line_ && i > 0 && !line.after_gap
                                 : rule_ == '=' && !one_line_ && i > 0 && line.spans.empty() &&
                                       kept_[i - 1].spans.empty() && !shape.words.empty() &&
                                       shape.words.front().first > columns_[0].last;
    if (!goes_on) {
      if (auto failure = write_row()) return failure;
    }
    add_to_row(line, !goes_on);
  }
  kept_.clear();
  text_.clear();
  return write_row();
}

std::optional<RowFailure> ColumnRuleReader::write_row() {
  if (row_.empty()) return std::nullopt;
  const std::uint64_t limit = kGridCellsPerByte * table_bytes_ + kGridFreeCells;
  if (columns_.size() > limit - std::min(limit, table_cells_))
    return RowFailure{Failure::too_many_cells, row_line_, {}};
  table_cells_ += columns_.size();
  invalid_lines_.clear();
  writer_.begin_record(row_line_);
  for (const std::vector<Piece>& pieces : row_) {
    cell_.clear();
    for (const Piece& piece : pieces) {
      const std::string_view text = std::string_view(row_text_).substr(piece.offset, piece.size);
      cell_.push_back(text);
      if (!writer_.transcodes() && !is_character_data(encoding_, text))
        invalid_lines_.push_back(piece.number);
    }
    if (auto error = writer_.write_cell(cell_.data(), cell_.size(), true, &joiner_)) {
      writer_.abandon_record();
      return RowFailure{error->failure, pieces[error->piece].number, std::move(error->detail)};
    }
  }
  writer_.end_record();
  ++records_;
  wrote_ = true;
  row_.clear();
  warn_of_invalid_lines(invalid_lines_, warnings_);
  return std::nullopt;
}

std::optional<RowFailure> ColumnRuleReader::end() {
  if (spaced_) {
    if (auto failure = end_spaced(true)) return failure;
  }
  std::optional<RowFailure> failure;
  if (phase_ == Phase::second) {
    // Two rules: the lines between them are the body.
    failure = write_kept();
  } else if (phase_ == Phase::body && !header_due_) {
    failure = write_row();
  }
  if (wrote_) writer_.end_table();
  reset();
  return failure;
}

}  // namespace vemaru::detail
