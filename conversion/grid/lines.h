// One physical line as the grid reading classifies it.
//
// A line in which some character is a box-drawing character is read in
// Unicode style, any other in ASCII style:
//   rule     only box-drawing characters and spaces, at least one with a
//            horizontal arm and one with a vertical arm (a junction); in ASCII
//            style only + - = ~ | : . and spaces, with a - = or ~ and a + or |,
//            the + and | being the junctions and the . a fill beside them
//            (....+---+....) that is no part of the rule's reach;
//   content  not a rule, with at least one separator: a box-drawing character
//            with a vertical arm (│ ┃ ║ ┆ ├ ┼ ...), in ASCII style a |. The
//            pieces between separators hold text, or nothing (in ASCII style
//            a | right after a \ is text, Markdown's escape); in Unicode style
//            a piece of box-drawing characters and spaces alone (a rule drawn
//            across a cell) holds nothing, and a piece that starts with one and
//            goes on with text is a branch. A line whose last piece is a
//            branch, with no text before it, is a tree's ("│   ├── src") and
//            prose; any other branch is the text of its cell, together with a
//            separator with a right arm that it grows out of ("├── b" in
//            "│ a │ ├── b │" is one piece, and ├ no separator); a piece of
//            horizontal lines alone next to a separator with an arm towards
//            it (├──┼) is a rule across its cell; in ASCII style so is each
//            run of two - or = or more in +---+---+ between spaces or bars,
//            whose + are separators;
//   prose    anything else, blank lines too.
// A line in ASCII style without | whose first and last characters are : is
// one of tabled's dots style (colons): a rule when the rest is runs of . (three
// in a row somewhere) between single : (its junctions), else a content line
// whose separators are the :. A line of dots alone is prose.
// A rule may carry a title in its border: text with a horizontal arm on both
// sides (┌──【実績】──┬); the title is no cell. A line in Unicode style that
// is a rule up to a junction with no arm to the right, text right after it
// (└──┘""" closing a string literal), is that rule. In ASCII style a line of
// segments between +, each of - around a text or a text alone, one with a -
// and one with text (tabled's +-name-+--year--+), is a rule by its names.
// The reader takes the texts between the junctions of a rule that starts a
// table for its column names when the bars below stand under its junctions. In a rule a bar that
// stands alone, with no horizontal line on either side (the outer frame around a table), is outside
// its reach; in ASCII style a | in a rule with a +. Spaces are U+0020, the tab and the ideographic
// space U+3000. In ASCII style the full-width forms ＋ － ＝ ｜ (U+FF0B, U+FF0D, U+FF1D, U+FF5C)
// are + - = | two columns wide, alone or mixed with them; in Unicode style they are text. Escape
// sequences are removed first. A comment or quote mark before the first character of a table (// #
// ; * ' > % ! --, followed by a space or a box-drawing character) counts as spaces. Positions are
// display columns from 0, in two widths: East Asian ambiguous characters (box-drawing characters
// among them) one column wide in UTF-8 and two in code page 932, and, as
// other_*, the other way round; the reader decides for each table which holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vemaru/conversion.h"

namespace vemaru::detail {

// A column that no character stands at.
inline constexpr std::uint32_t kNoColumn = UINT32_MAX;

enum class GridLineKind : std::uint8_t { prose, rule, content };

// One piece of a content line: the text between two separators (or before the
// first, or after the last), trimmed of spaces.
struct GridPiece {
  std::uint32_t begin = 0;  // byte offsets in GridLine::text, [begin, end)
  std::uint32_t end = 0;
  std::uint32_t column = 0;        // display column of its first character, when it holds text
  std::uint32_t other_column = 0;  // ... in the other width
  // No text: box-drawing characters with horizontal arms joined to a bar
  // beside it (├──┼): a rule drawn across the cell, which ends its row.
  bool rule = false;
  // False where the line's reading saw every blank in the text: no two blanks
  // in a row, no tab and no ideographic space stand between its characters.
  bool wide_blank = true;
  bool has_text() const { return end > begin; }
};

// What one line is in a table.
struct GridLine {
  GridLineKind kind = GridLineKind::prose;
  bool top = false;      // a rule in Unicode style none of whose junctions reaches up
  bool bottom = false;   // a rule in Unicode style none of whose junctions reaches down
  bool tree = false;     // prose: a tree's line, whose last piece is a branch
  bool unicode = false;  // a rule in Unicode style
  bool pipe = false;     // a rule in ASCII style without a + (Markdown's |---|)
  // In tabled's dots style: a content line with : for bars, or a rule of . and :
  // (:....:....:), both starting and ending with a :.
  bool colons = false;
  std::string_view text;  // the line without escape sequences
  // A rule's junctions, or a content line's separators, as display columns, ascending.
  std::vector<std::uint32_t> marks;
  std::vector<std::uint32_t> other_marks;  // the same in the other width
  // A rule: the columns of its first and last character that is not a space
  // nor a bar that stands alone, in both widths.
  std::uint32_t reach_first = 0;
  std::uint32_t reach_last = 0;
  std::uint32_t other_reach_first = 0;
  std::uint32_t other_reach_last = 0;
  // A rule: the nearest bar that stands alone left (right) of its reach, or kNoColumn.
  std::uint32_t outer_left = kNoColumn;
  std::uint32_t outer_right = kNoColumn;
  std::uint32_t other_outer_left = kNoColumn;
  std::uint32_t other_outer_right = kNoColumn;
  // A rule in Unicode style whose reach has a gap of two columns or more:
  // the last character before its first such gap and the first after it
  // (two tables side by side), or kNoColumn.
  std::uint32_t split_left = kNoColumn;
  std::uint32_t split_right = kNoColumn;
  std::uint32_t other_split_left = kNoColumn;
  std::uint32_t other_split_right = kNoColumn;
  // A content line's pieces: marks.size() + 1 of them, left to right.
  std::vector<GridPiece> pieces;
  // A rule: the runs of text in its border (a title, or the names of the
  // columns between its junctions), left to right.
  std::vector<GridPiece> names;
  // A rule in ASCII style that is one only by the names between its +
  // (+-name-+--year--+): prose unless a table starts at it.
  bool named_only = false;
};

// A comment or quote mark at the start of a line, which classify_grid_line()
// counts as spaces: its bytes [begin, end) and the display column it starts
// at (the same in both widths). end is 0 where a line has none.
struct LeadingMark {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  std::uint32_t column = 0;
};

// Finds the comment or quote mark that a line (without escape sequences) starts with.
LeadingMark leading_mark(Encoding encoding, std::string_view text);

// Tells whether a line (its bytes without the line end) is prose by its bytes
// alone: it holds no byte that a rule or a separator starts with (nor a
// full-width form of + - = |), no three of
// - = ~ in a row and does not start with a : after spaces, so no table goes on
// across it, and classify_grid_line() makes it prose that is no tree's.
bool is_plain_prose(Encoding encoding, std::string_view bytes);

// Keeps the working space of classify_grid_line() from line to line: one for
// each reader, used by one thread at a time.
class GridLineScratch {
 public:
  struct Room;

  GridLineScratch();
  ~GridLineScratch();
  GridLineScratch(GridLineScratch&&) noexcept;
  GridLineScratch& operator=(GridLineScratch&&) noexcept;

  // Returns the room itself.
  Room& room() { return *room_; }
  // Gives back the memory the longest lines took.
  void release();

 private:
  std::unique_ptr<Room> room_;
};

// Classifies one physical line (its bytes without the line end). line.text
// may point into bytes or into scratch.
void classify_grid_line(Encoding encoding, std::string_view bytes, GridLineScratch& scratch,
                        GridLine& line);

}  // namespace vemaru::detail
