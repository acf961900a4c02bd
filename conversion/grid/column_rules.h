// Tables ruled by column rules alone: reStructuredText's simple tables and
// their kin (tabulate's rst and simple, sqlite3's .mode column, pandoc's
// simple tables), whose lines are all prose to grid/lines.h.
//
// A column rule is a line of runs of = (or of -) separated by spaces, at least
// two runs, one of three or more; its runs are the columns. Two shapes:
//   ===== =====      a rule over the lines, which lie between it and a rule of
//   name  year       the same runs; when a third such rule follows the second
//   ===== =====      one directly with lines between, the lines above the
//   C     1972       second are the header. Inside the header a rule of the
//   ===== =====      other character whose runs cover whole columns marks spans
//                    in the line above it: its text goes to the span's first column.
//   name   year      a header line right above a single rule, each of its words
//   -----  ----      inside a run and text over two runs or more; the body lines
//   C      1972      follow, up to a blank line or a rule of the same runs.
//   -----------      pandoc's multiline tables: header lines (up to four)
//   name   note      between a line of one run of - and a rule of -, or none;
//   -----  ----      the rows are blocks of lines between blank lines, each
//   C      a         block one row, its lines joined; the table ends at a line
//          b         that does not fit (the line of - under it) or, without a
//   -----------      header, at a second rule of the same runs.
//    name            psql's result of one column: a heading over a single
//   ------           run of -, the values inside the run, and its footer,
//    C               (N rows) or (1 row), starting under the run; without the
//   (1 row)          footer the lines are prose (a Markdown heading, a note);
//                    sqlcmd's footer, (N rows affected), comes after a blank line.
//   Name    Office   a heading of words set apart by spaces over one run of -
//   ---------------  (a string literal's quote before it in a line of code,
//   Ann Lee Tokyo    the text after the quote): each heading word that every
//   Bo  Kim  Oslo    body line leaves a blank column before starts a column;
//                    two or more, a gap of two blank columns or more before
//   one of them in the heading and in each body line, which sets text in two
//   columns or more, its first word in the first; the first line that does
//   not ends the table, and so does a blank line, a rule or a fence.
// A shell's page break (SQL*Plus's pagesize, db2's, sqlcmd's) in the body
// under a heading over a single rule of -: blank lines, then the same
// heading and the same rule again; the rows below go on with the table.
// A line fits the columns when each of its words (text between spaces) lies
// inside one run, or starts inside the last run (it may run past it); under
// a heading whose text is as wide as each run of - (influx's) a word starting
// in a run may go on into the gap after it, up to the next run, and in every
// table ruled with = short of the next run; a docstring's closing quotes (""")
// fit none; a line
// that does not fit ends the table, and so does a database shell's prompt
// (sqlite>, mysql>, psql's db=#, duckdb's D before a statement) or a code fence. A cell is
// the text of its line within its run, trimmed. Each body line is a record,
// but in a table ruled with = a line whose first column is blank goes on with
// the row above (reStructuredText's rule), its cells joined to the row's by
// the joiner (in one-line mode it is a record of its own). A blank line ends
// every table and every table in the making, but for the body under a header
// between rules of =, up to kColumnRuleBlankReach lines after its rule
// (reStructuredText's blank lines between rows): the threads cut the source
// at blank lines alone, as any other prose line may be a line of such a
// table, and only where no rule of = stands within that reach above.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/record_writer.h"
#include "records/row_failure.h"
#include "vemaru/conversion.h"

namespace vemaru::detail {

// How many lines after the rule under its header a table ruled with = goes
// on across blank lines; the threads cut the source at a blank line only
// when that many lines before it hold no such rule.
inline constexpr std::size_t kColumnRuleBlankReach = 256;

// How many header lines a multiline table (pandoc's) may have.
inline constexpr std::size_t kMultilineHeads = 4;

// Reads the tables ruled by column rules among the prose lines of the grid reading.
class ColumnRuleReader {
 public:
  ColumnRuleReader(Encoding encoding, bool one_line, const Joiner& joiner, RecordWriter& writer,
                   std::vector<Warning>& warnings, std::uint64_t& records);

  // Takes a line that the grid reading finds prose, without its escape
  // sequences; raw_size is the size of its bytes.
  std::optional<RowFailure> take(std::string_view text, std::uint64_t number, std::size_t raw_size);
  // Ends the table in progress, before a line that is no prose or at the end.
  std::optional<RowFailure> end();
  // Sets how many bytes of lines a table in the making may hold.
  void set_hold_bytes(std::size_t bytes) { hold_bytes_ = bytes; }

 private:
  // A run of characters that are not spaces, by display columns [first, last].
  struct Word {
    std::uint32_t first;
    std::uint32_t last;
    std::uint32_t begin;  // its bytes in the line, [begin, end)
    std::uint32_t end;
  };
  // What a line is made of.
  struct Shape {
    std::vector<Word> words;
    char rule = 0;  // = or - when the line is a column rule
    // A column rule of a -- comment mark and one run of - (a banner in SQL
    // or Lua comments): it opens a table only under a header of its own.
    bool banner = false;
  };
  // A line kept: its text in text_ from offset, and the spans marked under it.
  struct Kept {
    std::uint64_t number;
    std::size_t offset;
    std::size_t size;
    std::vector<Word> spans;  // empty: cut by the columns
    // In the header, over two columns or more: fits only the spans that the
    // next line is to mark.
    bool unfit = false;
    bool after_gap = false;  // a blank line above it: it starts a row of blocks
  };
  // A piece of a cell of the row in progress.
  struct Piece {
    std::size_t offset;  // in row_text_
    std::size_t size;
    std::uint64_t number;  // its line
  };
  enum class Phase : std::uint8_t {
    idle,    // no table; the last line with text may be a header
    top,     // after a first rule, its lines kept
    second,  // after a second rule: the lines kept are a header or the body
    body,    // the body: lines are records
  };

  // How far a line's words may stray from the runs of the rule.
  enum class Gaps {
    none,    // each word within its run (the last column's runs on)
    run_on,  // a word starting in a run may end short of the next run
    placed,  // as run_on, and a word may start in the gap after its run: a
             // space short of the next run it is of that run, from the gap
             // to the next run's end or past it it is of the next
  };

  void shape_of(std::string_view text, Shape& shape) const;
  // Tells whether a line's words fit the columns of runs as gaps allows, and
  // puts each word's column in columns when given.
  static bool fits(const std::vector<Word>& words, const std::vector<Word>& runs,
                   Gaps gaps = Gaps::none, std::vector<std::uint32_t>* columns = nullptr);
  // Tells whether a rule's runs are the same as the columns.
  bool same_runs(const std::vector<Word>& runs) const;
  // Tells whether a rule's runs each cover whole columns: spans of a header.
  bool covers_columns(const std::vector<Word>& runs) const;
  // Takes a line when no table is in progress: a rule starts one.
  std::optional<RowFailure> take_idle(std::string_view text, std::uint64_t number,
                                      std::size_t raw_size);
  // Keeps a line after a line of one run of -, as a multiline table's header it may be.
  void note_head(std::string_view text, std::uint64_t number);
  // Keeps a line in text_ (and kept_), for a table in the making.
  void keep(std::string_view text, std::uint64_t number);
  // Adds a kept line to the row in progress, starting one when asked.
  void add_to_row(const Kept& line, bool start);
  std::optional<RowFailure> write_row();
  // Writes the kept lines as rows, each line one unless it goes on with the row above.
  std::optional<RowFailure> write_kept();
  // Takes a body line: a record, or more of the row in progress.
  std::optional<RowFailure> take_body(std::string_view text, std::uint64_t number);
  void reset();
  // Follows the lines after a heading over a single run of -, as psql's
  // result of one column they may be; done when the line is its footer and
  // the table is written.
  std::optional<RowFailure> take_single(std::string_view text, std::uint64_t number,
                                        std::size_t raw_size, bool& done);
  // Forgets the lines held as psql's result of one column.
  void drop_single();
  // Starts the body under a heading of columns set apart by spaces over the
  // single run of - in shape_, when the heading may be one.
  void start_spaced(std::size_t raw_size);
  // Takes a line under such a heading as one of its body, or ends the
  // table before it.
  std::optional<RowFailure> take_spaced(std::string_view text, std::uint64_t number,
                                        std::size_t raw_size);
  // Ends the table under such a heading: written when it holds a body.
  std::optional<RowFailure> end_spaced(bool write);
  // Follows a page break in the body under a heading over a rule of -: blank
  // lines, the heading again and its rule again go on with the table; done
  // when the line is taken.
  std::optional<RowFailure> take_page_break(std::string_view text, std::uint64_t number,
                                            std::size_t raw_size, bool& done);

  Encoding encoding_;
  bool one_line_;  // every line a row: none goes on with the row above
  const Joiner& joiner_;
  RecordWriter& writer_;
  std::vector<Warning>& warnings_;
  std::uint64_t& records_;
  std::size_t hold_bytes_;

  Phase phase_ = Phase::idle;
  Shape shape_;                // of the line in hand
  std::vector<Word> columns_;  // the runs of the table's first rule
  char rule_ = 0;              // its character
  bool into_gaps_ = false;     // body: words may run on into the gaps between the runs
  bool wrote_ = false;         // the table has written a record
  bool header_due_ = false;    // body: the header line kept is written before the first record
  bool headed_ = false;        // body: blank lines between its rows go on with it
  bool blocks_ = false;        // each block of lines between blank lines is a row
  bool gapped_ = false;        // top: a blank line among the lines kept
  bool gap_due_ = false;       // top: the next line kept comes after a blank line
  // Idle: the lines after a line of one run of -, up to kMultilineHeads.
  bool dashed_ = false;
  std::vector<Kept> heads_;
  // Idle: the lines after a heading over a single run of - (single_run_),
  // held in kept_ until psql's footer shows they are its result.
  bool single_ = false;
  bool single_gap_ = false;  // a blank line after the values: sqlcmd's footer is due
  Word single_run_{};
  std::uint64_t single_bytes_ = 0;
  std::string heads_text_;
  std::size_t since_rule_ = 0;  // the lines taken since the table's last rule of its runs
  // The lines kept and the row in progress hold their text here.
  std::string text_;
  std::vector<Kept> kept_;
  std::string candidate_;  // idle: the last line, when it holds text
  std::uint64_t candidate_number_ = 0;
  // The row in progress: its pieces by column, their text in row_text_.
  std::string row_text_;
  std::vector<std::vector<Piece>> row_;
  std::uint64_t row_line_ = 0;
  // Body: the heading over a single rule of -, which a shell prints again
  // with its rule after a page break, and how far such a break has come.
  enum class Page : std::uint8_t { none, blank, heading };
  std::string heading_;
  Page page_ = Page::none;
  std::uint64_t page_number_ = 0;  // the heading printed again
  std::size_t page_size_ = 0;
  std::uint64_t table_bytes_ = 0;
  std::uint64_t table_cells_ = 0;
  std::size_t row_lines_ = 0;
  std::vector<std::string_view> cell_;
  std::vector<std::uint32_t> placed_;  // the column of each word of a line under into_gaps_
  std::vector<std::uint64_t> invalid_lines_;
  // Idle: the heading and body lines of a table of columns set apart by
  // spaces under one run of -, their text in spaced_text_, the columns where
  // they may start in spaced_starts_ (the first the table's left edge).
  bool spaced_ = false;
  std::string spaced_text_;
  std::vector<Kept> spaced_lines_;
  std::vector<std::uint32_t> spaced_starts_;
  std::vector<std::uint32_t> spaced_gaps_;  // the widest blank before each start, in the heading
  std::uint64_t spaced_bytes_ = 0;
};

}  // namespace vemaru::detail
