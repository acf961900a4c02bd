// The grid reading: box-drawn tables of any style become CSV records.
//
// Physical lines flow through these stages:
//   1. Classified lines (grid_lines.h): rule, content or prose.
//   2. Tables: a run of rule and content lines. When every rule of a run held
//      whole has a gap of two columns or more in its reach, and the gaps
//      overlap (a rule without one standing wholly on one side of them: one
//      table's rule alone), the run is two tables side by side, the left one first. A rule in
//      Unicode style none of whose junctions reaches up (┌─┬─┐) starts a table, one none of whose
//      junctions reaches down (└─┴─┘) ends it, and so does any other line. A run is a table when it
//      has a rule, text in a content line, and a content line with two separators or two columns;
//      any other run (a directory tree, a note framed on one side) is passed over, but a box of one
//      column closed above and below by rules of corners alone, its lines a bar on the left and
//      text (the file headers of code generators), is a table of one row. So is a run without a
//      rule, unless it is two content lines or more that each have a bar first and last and the
//      same number of bars, three or more: a table of bars alone (prettytable's MSWORD_FRIENDLY).
//      In a run without a rule, a line whose bars all come in pairs (||) has one bar for each pair:
//      Jira's heading, || a || b ||. Content lines above the first rule (not Markdown's), from the
//      first on, none of whose bars stands within kGridSnapColumns of its junctions are prose: a
//      command line with a | right above the table it prints.
//   3. Columns. When every content line has k separators and every rule k
//      junctions, the pieces of a line are the columns in order, so a table
//      that is not aligned (Markdown's) still reads. So does a table whose
//      rules are all Markdown's (|---|, no +) when its lines have different
//      numbers of bars: by the number most of its content lines have, as
//      below; in its cells \| is a |. Otherwise the columns lie
//      between the display columns of all the junctions and separators of the
//      table: a piece goes to the column right of the separator before it (the
//      first piece: to the column its text starts in), so a cell that spans
//      columns lands in its first and leaves the others empty. Hand-drawn
//      tables stand a bar off: a content line with as many bars as a rule
//      next to it, each nearest the junction of its rank, takes the rule's
//      junctions; a mark up to kGridSnapColumns from a bound that more lines
//      have joins it, unless a line has marks in both; a bound that only
//      rules have (a rule drawn long or short) divides nothing. Text left (right)
//      of every mark makes a column of its own: a table without a frame on that
//      side. Every record of a table has its number of columns. A table drawn
//      for a proportional font has bars that drift more than kGridSnapColumns
//      off the junctions: when each content line has a bar first and last and
//      as many bars as the rules that divide columns have junctions, or two
//      (a title across the table, between rules of corners alone), it is read
//      in the order of its bars, and a line of two bars spans it.
//      Before that, two things are decided for the table as a whole. Its
//      width: East Asian ambiguous characters, box-drawing characters among
//      them, are one column or two (a Japanese or Chinese document draws for
//      a full-width font), whichever puts more separators of its content
//      lines under junctions of its rules; on a tie, the encoding's usual
//      width. Its frame: the first and last column its rules reach. A
//      separator outside the frame (the bars of an outer frame around it) is
//      none, and text outside it, before its left edge or after a bar on its
//      right edge (a note written beside the table), is no cell.
//   4. Rows, decided from the whole table. The rules between content lines cut
//      it into groups. The groups are its rows when it has two or more such
//      rules, unless a group of one line and, in a group, a later line that is
//      a record of its own (text in every cell, or text in the first cell, as
//      the row has, and in a cell the row leaves empty) show rules that mark
//      sections (and no group without such a line has a later line that
//      neither is one nor goes on as wrapped text). Otherwise the heading (the group above
//      the first such rule) is one row and every
//      later content line is a row of its own, unless it goes on with the row above as wrapped
//      text does: its first cell empty while the row's first line has text there, and each of
//      its pieces of text under a cell with text in that row, or when the line above it holds
//      psql's mark of a line going on (see 5.), or, when there is one such rule and the
//      heading runs over several lines of which a later one leaves a cell empty, when it is
//      not full and its text stands under cells with text in that row (tabulate's multiline
//      rows). A body line that would go on while a piece of its text stands under an
//      empty cell of the line above shows nested items (table_print): then no line goes
//      on as wrapped text. So it goes, too, without a rule
//      between content lines, except in a box of one column drawn with box-drawing characters
//      for a full-width font, or with a right bar more than kGridSnapColumns off its
//      corner: a note, one row. Groups at the top whose every line spans the table
//      (titles, notes) are left out of deciding all this. In one-line mode every
//      content line is a row.
//      In every mode, lines one after another that span the table (its first bound to its last,
//      no bar between: a title or a note boxed above the columns) are one row. A + that ends a
//      content line in the frame's last column, where the rules above and below it end, is its
//      right border, a separator (go-pretty's title: | Game of Thrones    +).
//      A row spans rows where a rule is drawn across some of its cells only:
//      a content line holding such a rule (├──┼──┤ beside a cell's text or
//      its empty room), or a rule between two lines with a bar standing alone
//      inside the frame (│   ├──┼──┤) or starting or ending at a junction
//      more than kGridSnapColumns inside it (a table open on the left whose
//      first column spans two lines:     ├──┬──), read as such a content line. The
//      columns under the rule start a new band of the row, the others go on
//      with theirs, so a cell that spans rows keeps its text in its first row
//      wherever it is drawn; each band with text beyond the first column is a
//      record, in order, and one with text in the first column alone joins
//      the band above in the table's first row (a corner cell's two labels)
//      and is a record below it (a row's label beside cells spanning two). Such a rule in the
//      body makes the groups the table's rows; in a table with no other rule
//      between content lines (row spans as cli-table3 draws them) the table
//      is one row that they cut, and each band with text is a record.
//   5. Records: the pieces of a cell joined in line order by the Joiner, through
//      the RecordWriter that both readings share; each table told to the sink.
//      In a table drawn for a full-width font (box-drawing characters two
//      columns wide), a piece that starts right of the cell's first piece is
//      its wrapped text going on, indented: with the default joiner it
//      follows the piece before with nothing between (a table without
//      box-drawing characters is drawn for no font width). A piece that ends
//      in a + after a space, or in a + right before the separator after it
//      (or, the last piece, in the frame's last column: where psql writes it
//      after text as wide as its column), with another piece of its cell
//      below it, is a line that psql marks as going on: the + goes. In a table
//      ruled with box-drawing characters a + is text: psql's Unicode style
//      marks such a line with ↵.
//
// A table is held until it ends, up to a few MiB (kGridHoldBytes). Past that,
// whether it is a table, its columns and how its rows go are fixed from what is
// held, the rows held are written, and the rest of it streams: a piece whose
// column is not among the fixed ones goes to the nearest, and pieces that meet
// in one cell are joined. What is held may lack only text (rows of empty
// cells): it is then read as a table whose empty records are counted, and
// written once a row with text comes (never, if none does). A run passed over
// because what is held of it shows no table, which read whole would be one
// (its later lines show a rule, text and a line with two separators or text
// on both sides of one), is named by a warning.
//
// A table drawn inside an outer box (a screen mock-up) is read as itself: the
// box's head (a top rule of corners alone, rules like it and lines of two bars
// alone, held when a top rule whose outer bars stand under its corners starts
// the table) and, after the table, the box's lines of two bars and its bottom
// rule are no records.
//
// A tree's line (prose) between two tables is named by a warning: the two may
// be one table with a row whose only text is a branch in its last cell.
//
// A table's records hold at most kGridCellsPerByte cells for each byte of its
// lines, past the first kGridFreeCells: the records of a table read by
// positions all have its columns, and one line of many bars would otherwise
// give every narrow row of a long table as many cells. A table read in the
// order of its separators never comes near this, as each of its lines has a
// separator for each cell. The record that would pass it stops the conversion.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "grid/asciidoc.h"
#include "grid/column_rules.h"
#include "grid/lines.h"
#include "grid/symbol_frames.h"
#include "lines/limits.h"
#include "records/record_writer.h"
#include "records/row_failure.h"
#include "vemaru/conversion.h"

namespace vemaru::detail {

// How much of a table is held while its columns are learnt: the bytes of its
// lines, with kGridLineCost more for each line and kGridMarkCost for each
// junction or bar, about what they take in memory.
inline constexpr std::size_t kGridHoldBytes = std::size_t{4} << 20;
// What a held line costs beside its bytes: its place in the table and the
// piece before its first mark ...
inline constexpr std::size_t kGridLineCost = 128;
// ... and each of its marks: a position in either width and the piece after it.
inline constexpr std::size_t kGridMarkCost = 32;

// How many cells a table's records may hold: this many for each byte of its
// lines (line ends counted as one byte) ...
inline constexpr std::uint64_t kGridCellsPerByte = 16;
// ... and this many more.
inline constexpr std::uint64_t kGridFreeCells = 4096;

// How far a mark may stand from the bound of its column: hand-drawn tables
// put a bar a column or two off where a wide character was counted wrong.
inline constexpr std::uint32_t kGridSnapColumns = 2;

// Warns of bytes that are no character once for each of the lines of a
// record that hold them, in line order, and empties lines.
void warn_of_invalid_lines(std::vector<std::uint64_t>& lines, std::vector<Warning>& warnings);

// Reads the physical lines of a source, one at a time, in the grid reading.
class GridReader {
 public:
  GridReader(Encoding encoding, bool one_line, Joiner joiner, RecordWriter& writer);

  // Takes the next physical line, its bytes without the line end, and its 1-based number.
  std::optional<RowFailure> take_line(std::string_view bytes, std::uint64_t number);
  // Takes a line too long to be held whole (over the long-line threshold): prose.
  std::optional<RowFailure> take_prose();
  // Ends the source: writes the table in progress.
  std::optional<RowFailure> finish();
  // Returns the records written so far.
  std::uint64_t records() const { return records_; }
  // Returns the warnings given since the last call, in the order of their lines.
  std::vector<Warning>& warnings() { return warnings_; }
  // Gives back the room of the buffers that a long line or a large table
  // grew, when no table is in progress: a converter kept idle for the next
  // piece of a source keeps a few KiB, not what its largest line took.
  void release_room();
  // Sets the bytes held of a table before it streams, for tests.
  void set_hold_bytes(std::size_t bytes) {
    hold_bytes_ = bytes;
    column_rules_.set_hold_bytes(bytes);
    asciidoc_.set_hold_bytes(bytes);
  }

 private:
  // A held line: its marks are marks_[first_mark, first_mark + mark_count);
  // a content line's pieces are pieces_[first_piece, first_piece + mark_count + 1),
  // their offsets counted from text_offset in text_.
  struct Held {
    GridLineKind kind;
    std::uint64_t number;
    std::size_t first_mark;
    std::size_t mark_count;
    std::size_t first_piece;
    std::size_t text_offset;
    bool unicode = false;  // a rule in Unicode style
    bool pipe = false;     // a rule in ASCII style without a +
    bool text = false;     // a rule whose text is held, from text_offset
    // A rule: its first and last column, in both widths.
    std::uint32_t reach_first = 0;
    std::uint32_t reach_last = 0;
    std::uint32_t other_reach_first = 0;
    std::uint32_t other_reach_last = 0;
    std::uint32_t outer_left = kNoColumn;  // see GridLine
    std::uint32_t outer_right = kNoColumn;
    std::uint32_t other_outer_left = kNoColumn;
    std::uint32_t other_outer_right = kNoColumn;
    std::uint32_t split_left = kNoColumn;  // see GridLine
    std::uint32_t split_right = kNoColumn;
    std::uint32_t other_split_left = kNoColumn;
    std::uint32_t other_split_right = kNoColumn;
    // A rule that starts with the characters of a comment mark (---+--- of a
    // table behind --): its first bytes, NUL after them.
    std::array<char, 4> lead{};
  };
  // What a run of lines shows of what makes a table.
  struct Signs {
    bool rule = false;   // a rule
    bool text = false;   // text in a content line
    bool shape = false;  // a content line with two separators, or two columns
    bool table() const { return rule && text && shape; }
  };
  // What the lines held tell of a table.
  struct Layout {
    Signs signs;
    bool table = false;
    bool in_order = false;        // columns by the order of separators, not their positions
    std::size_t order_marks = 0;  // in order: the separators of every line
    // In order, with bars that drift off the junctions: a content line of
    // two bars alone spans the table (a title over the columns).
    bool drifting = false;
    std::vector<std::uint32_t> bounds;  // by position: the bounds of the columns, ascending
    // By position: marks that stand a column or two off a bound, and that bound, ascending.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> snaps;
    bool left = false;   // a column left of every mark
    bool right = false;  // a column right of every mark
    std::size_t columns = 0;
    bool ruled = false;  // the content lines between two rules are one row
    // Ruled, with no rule between content lines but rules across some cells:
    // each band of a row with text is a record, in the first column alone too.
    bool cut_only = false;
    std::size_t heading_rule =
        SIZE_MAX;            // lines mode: the held line of the first rule between content lines
    bool continued = false;  // lines mode: a line may go on with the row above
    // Lines mode, under a heading of several lines: a line that is not full,
    // its text under cells of the row above, goes on with it.
    bool wraps = false;
    // Lines mode: a later line stands under an empty cell of the line above,
    // as nested items do (table_print): no line goes on as wrapped text.
    bool nested = false;
    bool pipe = false;         // every rule is Markdown's (|---|): \| is a | in a cell
    bool boxed = false;        // a rule is drawn with box-drawing characters
    bool other_width = false;  // the positions are the other width's
    bool framed = false;       // the rules reach from frame_first to frame_last
    // Separators at or beyond these columns belong to an outer frame (kNoColumn: none).
    std::uint32_t outer_left = kNoColumn;
    std::uint32_t outer_right = kNoColumn;
    std::uint32_t frame_first = 0;
    std::uint32_t frame_last = 0;
    // A box of one column whose lines have no bar on the right: one row.
    bool open_box = false;
    // Columns set apart by spaces split the content lines (split_at_gaps()): a row a line.
    bool spaced = false;
    // Spaced: the gaps, by the piece they split and the column each starts at,
    // ascending, in lines of gap_marks separators.
    std::vector<std::pair<std::size_t, std::uint32_t>> gaps;
    std::size_t gap_marks = 0;
    bool left_border = false;   // a rule has a junction at frame_first
    bool right_border = false;  // ... at frame_last
    // The first column a rule reaches (kNoColumn: no rule): a comment mark at
    // or right of it is a content line's text.
    std::uint32_t rule_first = kNoColumn;
  };
  // One piece of the row being written, by column.
  struct Entry {
    std::size_t column;
    std::string_view text;
    std::uint64_t number;
    std::uint32_t at;   // the display column of its first character
    bool mark = false;  // it ends in a + where psql marks a line going on
  };

  bool in_table() const { return !held_.empty() || frozen_; }
  // Reads a line that is no AsciiDoc table's.
  std::optional<RowFailure> take_grid_line(std::string_view bytes, std::uint64_t number);
  // Reads the lines of an AsciiDoc block that is no table as any other lines.
  std::optional<RowFailure> read_dropped();
  // Ends what is in progress before an AsciiDoc table and writes it.
  std::optional<RowFailure> write_asciidoc();
  // Reads a line as take_line() passes it on past frames of other characters.
  std::optional<RowFailure> read_line(std::string_view bytes, std::uint64_t number);
  // Reads the lines that the frames of other characters passed on.
  std::optional<RowFailure> read_frame_lines();
  // Tells whether the lines held are the head of an outer box around the
  // table that the rule in hand starts (a screen mock-up): a top rule of
  // corners alone, rules like it and lines of two bars alone, the rule in
  // hand's outer bars under its corners.
  bool heads_box() const;
  // Tells whether the line in hand belongs to the outer box around a table
  // read last: a line of two bars alone, the first under the box's corner,
  // or the box's bottom rule.
  bool in_box() const;
  // Tells whether the line in hand is a line of - alone under a table of
  // bars alone held so far, reaching from its first bar to its last.
  bool dashes_under_bars() const;
  // Tells whether the line in hand is an unbroken rule of - = ─ or ━ alone
  // under content lines held whose bars stand in the same columns with text
  // left of the first and right of the last (a table of inner bars, no
  // frame), reaching from left of its first bar to its last.
  bool rule_under_inner_bars() const;
  // Settles the rule of dashes held back under a table of inner bars, at the
  // line in hand: a content line with the bars of the lines held goes on
  // with the table; any other ends it, and the rule is then prose. Without
  // a line in hand (the source ends), it is prose.
  std::optional<RowFailure> settle_dashes(bool line_in_hand);
  // Tells whether the content lines held make a table of inner bars alone:
  // bars in the same columns on three lines or more (two, under a rule of
  // dashes; one bar a line needs such a rule), text left of the first bar
  // and right of the last, each bar set apart by a space on some line, and
  // cells padded to their columns (text beside a bar after more spaces on
  // one line than on another: repeated lines of a log line up by chance).
  bool inner_bars() const;
  // Notes what the content line in hand shows of a table of inner bars.
  void note_inner_bars();
  // Reads the names in the border of the rule that started the table held
  // as a header line ruled off from the body, when the line in hand has its
  // bars under the rule's junctions; else leaves the rule as it reads alone.
  void take_names();
  // Tells whether the one text in the top border of a box of one column is
  // a column's name as ClickHouse writes it: one token flush against the fill
  // on both sides, one fill character from a corner.
  bool names_one_column(const GridPiece& name) const;
  // Tells whether the line in hand is a row of a box of one column as
  // ClickHouse pads it: text one space from its left bar or its right one.
  bool padded_one_column() const;
  // Takes the name of a box of one column back to a title, as it reads alone.
  void drop_one_name();
  std::optional<RowFailure> add(std::uint64_t number, std::size_t raw_size);
  // Notes what the line in hand shows, in a run passed over.
  void note_passed();
  // Tells, once the run after a tree's line is known to be a table or not,
  // whether that line stood between two tables.
  void settle_tree_line(bool table);
  std::optional<RowFailure> end_table();
  // Learns the lines held as a table and writes it; true when it is one.
  std::optional<RowFailure> read_held(bool& table);
  // Reads the lines held as two tables side by side when the rules show the
  // same gap or stand wholly on one side of it; false when they are not.
  bool read_side_by_side(std::optional<RowFailure>& failure, bool& table);
  std::optional<RowFailure> freeze();
  std::optional<RowFailure> stream(std::uint64_t number);
  void hold(std::uint64_t number);
  void clear_held();
  Layout learn();
  // Gives back to the first piece of a content line held the comment or
  // quote mark it starts with, where the mark stands at or right of the first
  // column a rule reaches: in a table open on the left whose rules have no
  // such mark (go-pretty's `   # │ NAME`), the mark is the first cell's text.
  // text_end: where the line's text ends in text_.
  void take_in_mark(const Layout& layout, const Held& line, std::size_t text_end);
  // Starts a rule's reach past the comment mark that every content line starts
  // with, where the rule starts with that mark run into its first arm.
  void run_marks_into_rules();
  // Tells whether the lines held are two content lines or more, each with a
  // bar first and last and two cells or more between, and no rule: a table
  // drawn with bars alone, its columns in the order of its bars.
  bool barred() const;
  // Reads each pair of bars side by side (||) of a content line held as one
  // bar, when the lines held have no rule and all its bars come in pairs: the
  // heading of Jira's and Confluence's tables (|| a || b ||); says whether
  // it merged any.
  bool merge_doubled_bars();
  // Merges two bars side by side into one, where every rule reaching there
  // has two junctions side by side (+---++---+) and every content line two
  // bars with nothing between (a table's inputs set apart from its outputs);
  // says whether it merged any.
  bool merge_bar_pairs();
  // Tells whether no bar of a held content line stands within
  // kGridSnapColumns of a junction of a held rule, in either width.
  bool off_rule(const Held& line, const Held& rule) const;
  // Leaves out the content lines held above the first rule, from the first
  // on, that are off it, when that rule has a junction and is not Markdown's:
  // a command line with a | right above a table (a shell's pipe, SQL's ||);
  // says whether it left out any.
  bool leave_out_lines_above();
  // Takes the width that puts more separators under junctions, for the lines held.
  bool decide_width();
  // Gathers the junctions of the rules held, in the width of marks, ascending;
  // a rule with the junctions of the one before adds none.
  void rule_junctions(const std::vector<std::uint32_t>& marks,
                      std::vector<std::uint32_t>& junctions) const;
  // Sets the frame of a layout from the rules held, and leaves out of the
  // content lines held what stands outside it.
  void frame(Layout& layout);
  // Leaves out of one content line what stands outside the layout's frame:
  // marks_ (and other_marks_) [first_mark, + count), pieces_ from first_piece;
  // returns the marks kept.
  std::size_t trim_line(const Layout& layout, std::size_t first_mark, std::size_t count,
                        std::size_t first_piece);
  // Tells whether a separator at column at belongs to an outer frame: it
  // stands nearer the outer frame's bar than the table's edge (a line drawn
  // a column short or long stays in the table).
  static bool outside(const Layout& layout, std::uint32_t at) {
    return (layout.outer_left != kNoColumn &&
            at <= layout.outer_left + (layout.frame_first - layout.outer_left) / 2) ||
           (layout.outer_right != kNoColumn &&
            at >= layout.outer_right - (layout.outer_right - layout.frame_last) / 2);
  }
  // Tells whether the lines held are a box of one column open on the right:
  // rules with corners alone above and below, lines of a bar and text between.
  bool open_box(const Layout& layout) const;
  // Reads a table drawn inside a cell as that cell's text: when every rule
  // held reaches the frame with the same junctions, two rules or more, and
  // every content line has a bar under each of them, the bars of a content
  // line between two of them, set apart from both by a space, with a rule
  // across cells among them on some line, draw an inner table. Each line of
  // it becomes the cell's text as drawn, from after the one bar to before
  // the other; says whether it read any.
  bool join_inner_tables(const Layout& layout);
  // Reads a + that ends a content line held as its right border, a
  // separator, when it stands in the frame's last column, where the rules
  // above and below it end (go-pretty's title: | Game of Thrones    +).
  void close_borders(const Layout& layout);
  // Returns the display columns of the last character of a piece of a held
  // content line, in the width the table is read in and in the other.
  std::pair<std::uint32_t, std::uint32_t> last_columns(const Held& line, const GridPiece& piece,
                                                       bool other_width) const;
  // Splits the pieces of the content lines held at the gaps they share: in a
  // stretch over which no rule has a junction, where every content line has
  // text and two lines or more hold runs set apart by kGapColumns blank
  // columns or more, a separator goes where all of them are blank. A line of
  // one run across a gap stays whole. Says whether it split any.
  bool split_at_gaps(Layout& layout);
  // Appends the marks and pieces of a held content line split at the
  // layout's gaps; returns the marks added.
  std::size_t split_line(const Layout& layout, const Held& line, std::vector<std::uint32_t>& marks,
                         std::vector<std::uint32_t>& other_marks,
                         std::vector<GridPiece>& pieces) const;
  // Reads each rule held between two lines that has a bar standing alone
  // inside the layout's frame as a content line: a cell spanning the rows
  // beside it there, a rule across each cell of its reach.
  void cut_rules(const Layout& layout);
  // Moves the bars of each content line held onto the junctions of a rule
  // next to it when it has as many and each bar stands nearest the junction
  // of its rank (a line drawn a column or a few off).
  void align_to_rules();
  // Returns the junctions of the rules held that divide columns, when the
  // table is to be read by the order of its bars: every content line has as
  // many bars, or two alone (a line across the table), a bar first and last;
  // the other rules have two junctions, their corners; and a line's bars
  // stand off the junctions of their rank (drawn for a proportional font,
  // wide characters counted as one column). Returns 0 when not.
  std::size_t drifting_marks() const;
  // Tells whether a box of one column held has a content line whose right
  // bar stands more than kGridSnapColumns off the frame's last column.
  bool right_bars_drift(const Layout& layout) const;
  // Sets the bounds of a layout read by positions from the marks held: a
  // mark up to kGridSnapColumns off a better supported one, with no line holding
  // both, joins it; a bound of rules alone is dropped.
  void snap_bounds(Layout& layout);
  // Returns the bound that a mark at column at joins.
  static std::uint32_t snapped(const Layout& layout, std::uint32_t at);
  // Decides how the rows of the table held go.
  void decide_rows(Layout& layout) const;
  // Tells whether every cell of a held content line holds text.
  bool full(const Layout& layout, const Held& line) const;
  // Returns the column of the table (0 to columns - 1) that a piece of a held
  // content line lands in.
  std::size_t out_column(const Layout& layout, const Held& line, std::size_t piece) const;
  // Tells whether a held content line has text in the table's first column.
  bool first_cell(const Layout& layout, const Held& line) const;
  // Starts the row in progress (its cells with text, in cover_) at a held line.
  void start_row(const Layout& layout, std::size_t line) const;
  // Returns the columns [first, second) that a piece with text of a held
  // content line covers: its own and those up to the next piece.
  std::pair<std::size_t, std::size_t> covered_columns(const Layout& layout, const Held& line,
                                                      std::size_t piece) const;
  // Adds a held line to the row in progress.
  void add_to_row(const Layout& layout, std::size_t line) const;
  // Tells whether a held content line has text in a column that the row in
  // progress leaves empty.
  bool adds_cells(const Layout& layout, const Held& line) const;
  // Tells whether a held line spans the table, read by positions, from its
  // left bound to its right with no bar between: a title or a note. Lines of
  // such a box one after another are one row in every mode.
  bool spans(const Layout& layout, const Held& line) const;
  // Tells whether held_[line] goes on with the row in progress, in a table
  // read a row a line, or with the spanning line above it.
  bool continues(std::size_t line) const;
  // Tells whether held_[line] goes on with the row in progress as wrapped
  // text does, in a layout: once for each line, whatever the row's length.
  bool goes_on(const Layout& layout, std::size_t line) const;
  // Tells whether each piece of text of held_[line] stands under a cell with
  // text in the line above, as a cell's wrapped lines do (they start at the
  // row's top).
  bool under_text(const Layout& layout, std::size_t line) const;
  // Tells whether a piece of a held content line ends in psql's mark of a
  // line going on: a + right before the separator after it, or, the last
  // piece, in the frame's last column; its text a space or more after the
  // separator before it, as psql pads its cells.
  bool marks_going_on(const Layout& layout, const Held& line) const;
  // Sets the columns of a layout whose marks are known: which raw columns hold text.
  void place(Layout& layout) const;
  std::optional<RowFailure> write_held(bool last);
  // Returns the raw column of a piece of a held content line: 0 is left of
  // every mark, and a piece after the separator at display column x is right
  // of every mark at or before x. The first piece goes by where its text starts.
  std::size_t column_of(const Layout& layout, const Held& line, std::size_t piece) const;
  // Writes the content lines of held_[first, last) as one row: one record,
  // or one for each band that rules drawn across some of its cells cut.
  std::optional<RowFailure> write_row(std::size_t first, std::size_t last);
  // Sets the band of each piece of held_[first, last) in piece_band_ when a
  // line holds a rule across cells; returns the bands, 1 when none does.
  std::size_t cut_row(std::size_t first, std::size_t last);
  // Tells whether a piece of a held content line ends in a + in the column
  // right before the separator after it, or, the last piece, in the frame's
  // last column: where psql marks a line of a cell that goes on below.
  bool ends_in_mark(const Held& line, std::size_t piece) const;
  // Writes the pieces of held_[first, last) of one band (SIZE_MAX: all) as a record.
  // (Only the lines [lines_from, lines_to) hold pieces of the band.)
  std::optional<RowFailure> write_record(std::size_t first, std::size_t last, std::size_t band,
                                         std::size_t lines_from, std::size_t lines_to);
  // Writes a record of the table's columns, all empty.
  std::optional<RowFailure> write_empty_record(std::uint64_t number);
  // Counts the cells of a record of the table's columns, which begins at line
  // number; a failure when the table may not hold them.
  std::optional<RowFailure> count_cells(std::uint64_t number);

  Encoding encoding_;
  bool one_line_;
  Joiner joiner_;
  RecordWriter& writer_;
  std::size_t hold_bytes_ = kGridHoldBytes;
  std::uint64_t records_ = 0;

  GridLine line_;            // the line in hand
  GridLineScratch scratch_;  // what classifying keeps from line to line
  SymbolFrames frames_;      // frames drawn in other characters than + - = |
  std::vector<SymbolFrames::Out> frame_lines_;
  std::vector<Held> held_;
  std::vector<std::uint32_t> marks_;
  std::vector<std::uint32_t> other_marks_;  // the same in the other width
  std::vector<GridPiece> pieces_;
  std::string text_;
  std::size_t held_bytes_ = 0;
  bool frozen_ = false;              // the layout is fixed; lines stream
  bool passing_ = false;             // frozen on a run that is no table: its lines are passed over
  Signs passed_;                     // passing: what the run has shown, held lines too
  std::uint64_t passed_from_ = 0;    // passing: its first line
  bool awaiting_text_ = false;       // frozen on a table whose lines so far hold no text
  std::uint64_t empty_records_ = 0;  // awaiting text: the records counted, all empty
  std::uint64_t last_number_ = 0;    // the last line of the run in progress
  std::uint64_t table_bytes_ = 0;    // the bytes of its lines, a line end as one
  std::uint64_t table_cells_ = 0;    // the cells of its records
  bool first_row_ = true;            // no row of the table is written yet
  // A tree's line right after a table, while the run after it may be another.
  std::uint64_t tree_line_ = 0;
  Layout layout_;
  // What the lines held show of a table of inner bars alone, line by line.
  struct InnerBars {
    bool same = true;          // every content line has the first one's marks ...
    bool same_other = true;    // ... or its other_marks
    bool apart = true;         // the first one's bars stand two columns apart or more
    bool first_text = false;   // a line has text left of its first bar
    bool last_text = false;    // ... right of its last
    std::vector<char> spaced;  // by bar: a line has a space beside it
    // By bar, before it and after it: the spaces between it and the text of
    // the first line with text there, or kNoColumn.
    std::vector<std::uint32_t> gaps;
    bool padded = false;       // a line has other spaces there: cells padded to their column
    bool settled = false;      // padded, and every bar spaced: later lines change neither
    std::size_t lines = 0;     // the content lines
    std::size_t dashes = 0;    // the rules of dashes between them
    bool pending = false;      // a rule of dashes right after them, not yet settled
    std::string pending_text;  // ... its text without escape sequences
    std::uint64_t pending_number = 0;  // ... its number
    std::size_t pending_size = 0;      // ... the size of its bytes
  };
  InnerBars inner_;
  bool ended_table_ = false;                // the run that end_table() ended was a table
  bool swapped_ = false;                    // the lines held are in the other width already
  bool width_decided_ = false;              // decide_width() ran on the lines held as they stand
  bool colons_ = false;                     // the run in progress is of tabled's dots style ...
  std::vector<std::uint32_t> colon_marks_;  // ... with its : at these columns
  std::vector<Entry> entries_;
  std::vector<std::string_view> cell_;
  std::vector<std::size_t> cell_from_;        // the entry of each of cell_'s pieces
  std::vector<std::string> unescaped_;        // the pieces of a record with \| made |
  std::vector<std::uint64_t> invalid_lines_;  // of the record being written
  std::vector<std::size_t> mark_counts_;      // working space of learn()
  // Working space of stream() for a line split at gaps: the marks and pieces held.
  std::vector<std::uint32_t> split_marks_;
  std::vector<std::uint32_t> split_other_;
  std::vector<GridPiece> split_pieces_;
  std::vector<std::uint32_t> junctions_;     // working space of decide_width()
  std::vector<std::size_t> band_of_column_;  // working space of cut_row()
  std::vector<std::size_t> piece_band_;      // by piece of the row cut: its band
  std::vector<unsigned char> column_text_;   // working space of cut_row()
  std::vector<std::size_t> band_target_;     // by band: the band whose record it joins
  std::vector<char> band_beyond_;            // by band: it holds text beyond the first column
  std::vector<std::pair<std::size_t, std::size_t>> band_lines_;  // by band: its lines [from, to)
  // The row in progress: the columns its text covers, and whether its first
  // line has text in the first column.
  mutable std::vector<char> cover_;
  mutable bool row_first_cell_ = false;
  std::vector<Warning> warnings_;
  // The outer box around the table in progress or the one read last: its
  // first and last column in both widths; box_ while it goes on.
  bool box_ = false;
  std::uint32_t box_first_ = 0;
  std::uint32_t box_last_ = 0;
  std::uint32_t other_box_first_ = 0;
  std::uint32_t other_box_last_ = 0;
  // The rule that started the table held has texts in its border (names_,
  // in names_text_), which may name its columns; names_only_: an ASCII line
  // that is a rule by those names alone.
  bool names_pending_ = false;
  bool names_only_ = false;
  std::string names_text_;
  std::vector<GridPiece> names_;
  // The one name of a box of one column is held as its header while every
  // line below keeps to ClickHouse's shape.
  bool one_name_ = false;
  ColumnRuleReader column_rules_{encoding_, one_line_, joiner_, writer_, warnings_, records_};
  AsciiDocReader asciidoc_{encoding_, joiner_, writer_, warnings_, records_};
  bool delimiter_ = false;  // the line in hand is an AsciiDoc block's delimiter: prose
};

}  // namespace vemaru::detail
