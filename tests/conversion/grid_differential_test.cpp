// Random documents of box-drawn tables in every style, through the grid model
// and through the core in the grid reading: both must give the same bytes,
// the same failure on the same line and the same count of records, however
// the source is cut into pieces, in one-line mode or not, when a table grows
// past the bytes held and when lines take the long-line path.
//
// A disagreement prints the seed, the input shrunk to a small one that still
// disagrees (as a C string literal) and both outcomes.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <vemaru/conversion.h>
#include <vemaru/text.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "converter.h"
#include "differential_support.h"
#include "grid_model.h"
#include "reference_model.h"
#include "threads/pipeline.h"

namespace {

using vemaru::Encoding;
using vemaru::model::Outcome;
using vemaru::testing::literal;
using vemaru::testing::Random;
using vemaru::testing::shrink;

// One way of drawing tables: the corners and tees of the top, middle and
// bottom rules, the horizontal, and the bars, as UTF-8.
struct Style {
  std::array<const char*, 3> top, middle, bottom;  // left, junction, right
  const char* horizontal;
  const char* bar;
  const char* heading_middle[4];  // left, junction, right, horizontal of the rule under a heading
};

constexpr std::array<Style, 17> styles{{
    {{"┌", "┬", "┐"}, {"├", "┼", "┤"}, {"└", "┴", "┘"}, "─", "│", {"├", "┼", "┤", "─"}},
    {{"┏", "┳", "┓"}, {"┣", "╋", "┫"}, {"┗", "┻", "┛"}, "━", "┃", {"┣", "╋", "┫", "━"}},
    {{"┌", "┯", "┐"}, {"┠", "┿", "┨"}, {"└", "┷", "┘"}, "─", "│", {"┝", "┿", "┥", "━"}},
    {{"┏", "┳", "┓"}, {"├", "┼", "┤"}, {"└", "┴", "┘"}, "─", "│", {"┡", "╇", "┩", "━"}},  // rich
    {{"╔", "╦", "╗"}, {"╠", "╬", "╣"}, {"╚", "╩", "╝"}, "═", "║", {"╠", "╬", "╣", "═"}},
    {{"╭", "┬", "╮"}, {"├", "┼", "┤"}, {"╰", "┴", "╯"}, "─", "│", {"├", "┼", "┤", "─"}},
    {{"╒", "╤", "╕"}, {"├", "┼", "┤"}, {"╘", "╧", "╛"}, "═", "│", {"╞", "╪", "╡", "═"}},
    {{"┍", "┯", "┑"}, {"┝", "┿", "┥"}, {"┕", "┷", "┙"}, "━", "│", {"┝", "┿", "┥", "━"}},
    {{"┌", "┬", "┐"}, {"├", "┼", "┤"}, {"└", "┴", "┘"}, "┄", "┆", {"├", "┼", "┤", "╌"}},
    {{"+", "+", "+"},
     {"+", "+", "+"},
     {"+", "+", "+"},
     "-",
     "|",
     {"+", "+", "+", "="}},  // tabulate
                             // grid
    {{"+", "+", "+"}, {"+", "+", "+"}, {"+", "+", "+"}, "-", "|", {"+", "+", "+", "-"}},  // MySQL
    // tabled's rounded ASCII, and symbols as Go's tablewriter lets one pick them.
    {{".", ".", "."}, {"|", "+", "|"}, {"'", "'", "'"}, "-", "|", {":", "-", ":", "-"}},
    {{"✿", "❀", "✿"}, {"✿", "❀", "✿"}, {"✿", "❀", "✿"}, "~", "|", {"*", "*", "*", "="}},
    {{".", ".", "."}, {":", ":", ":"}, {":", ":", ":"}, ".", ":", {":", ":", ":", "."}},  // dots
    // The full-width forms of ASCII, two columns each, alone or with ASCII as wide as they.
    {{"＋", "＋", "＋"},
     {"＋", "＋", "＋"},
     {"＋", "＋", "＋"},
     "－",
     "｜",
     {"＋", "＋", "＋", "＝"}},
    {{"＋", "＋", "＋"},
     {"＋", "＋", "＋"},
     {"＋", "＋", "＋"},
     "-",
     "｜",
     {"＋", "＋", "＋", "="}},
    {{"+", "+", "+"}, {"+", "+", "+"}, {"+", "+", "+"}, "－", "|", {"+", "+", "+", "＝"}},
}};

constexpr std::array<const char*, 28> words{
    "fold", "this", "a",    "b12",  "C++",  "x-y",  "a=b",    "1,000",  "\"q\"", "Tokyo",
    "NULL", "3.14", "品名", "数量", "中文", "表格", "りんご", "東京都", "ｱｲｳ",   "ﾃｽﾄ",
    "１２", "Ａ",   "名前", "值",   "±",    "é",    "—",      "※",
};

class DocumentWriter {
 public:
  DocumentWriter(std::uint64_t seed, Encoding encoding) : random_(seed), encoding_(encoding) {}

  std::string write() {
    if (random_.chance(10)) raw("\xEF\xBB\xBF");
    line_end_ = random_.chance(70) ? "\r\n" : random_.chance(50) ? "\n" : "\r";
    for (std::size_t block = random_.between(1, 7); block > 0; --block) any_block();
    if (random_.chance(15) && !out_.empty())
      out_.resize(out_.size() - (out_.ends_with("\r\n") ? 2 : 1));
    if (random_.chance(5)) raw("\x1A");
    return out_;
  }

 private:
  void raw(std::string_view bytes) { out_ += bytes; }
  // Appends UTF-8 text in the document's encoding; false when it has no form there.
  bool text(std::string_view utf8) {
    if (encoding_ == Encoding::utf8) {
      out_ += utf8;
      return true;
    }
    std::string converted;
    if (vemaru::utf8_to_cp932(utf8, converted)) return false;
    out_ += converted;
    return true;
  }
  bool available(std::string_view utf8) const {
    std::string converted;
    return encoding_ == Encoding::utf8 || !vemaru::utf8_to_cp932(utf8, converted);
  }
  // The display width of UTF-8 text in the document's encoding.
  std::size_t width(std::string_view utf8) const {
    std::size_t w = 0;
    for (std::size_t i = 0; i < utf8.size();) {
      UChar32 c;
      const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
      const std::size_t start = i;
      int32_t at = static_cast<int32_t>(i);
      U8_NEXT(s, at, static_cast<int32_t>(utf8.size()), c);
      i = static_cast<std::size_t>(at);
      if (encoding_ == Encoding::cp932) {
        std::string converted;
        vemaru::utf8_to_cp932(utf8.substr(start, i - start), converted);
        w += converted.size() == 2 ? 2 : 1;
      } else if (c >= 0x2500 && c <= 0x257F) {
        w += 1;
      } else {
        const auto eaw = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
        w += eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH ? 2 : 1;
      }
    }
    return w;
  }
  void end_line() { out_ += line_end_; }

  // Cell text of about width columns; returns the columns it takes.
  std::size_t cell_text(std::size_t room) {
    std::size_t used = 0;
    for (std::size_t n = random_.below(4); n > 0; --n) {
      const std::size_t roll = random_.below(100);
      if (roll < 60) {
        const char* w = words[random_.below(words.size())];
        if (!available(w) || used + width(w) + 1 > room) continue;
        if (used > 0) {
          text(" ");
          ++used;
        }
        text(w);
        used += width(w);
      } else if (roll < 66) {
        raw(std::array<const char*, 4>{"\x1B[1m", "\x1B[0m", "\x1B[38;5;2m",
                                       "\x1B]8;;x\x1B\\"}[random_.below(4)]);
      } else if (roll < 70) {
        raw("\t");
        used = room;  // where a tab ends is anyone's guess
      } else if (roll < 74) {
        text("\xE3\x80\x80");  // U+3000
        used += 2;
      } else if (roll < 78) {
        raw(encoding_ == Encoding::cp932
                ? std::array<const char*, 4>{"\x81", "\x84", "\xFF", "\x84\x9F"}[random_.below(4)]
                : std::array<const char*, 4>{"\xE2\x94", "\xFF", "\xC2",
                                             "\xE3\x80"}[random_.below(4)]);
        ++used;
      } else if (roll < 82) {
        const char* odd = std::array<const char*, 15>{
            "|",    "+",  "-",   "─",  "│",  "├─", "└── ", "`|`",
            "`─┼`", "``", "` |", "｜", "－", "＋", "＝"}[random_.below(15)];
        text(odd);
        used += width(odd);
      } else if (roll < 85) {
        text(",");
        ++used;
      }
    }
    return used;
  }

  void pad(std::size_t columns) {
    for (std::size_t i = 0; i < columns; ++i) raw(" ");
  }

  void indent() {
    if (random_.chance(70)) return;
    if (random_.chance(20)) text("\xE3\x80\x80");
    pad(random_.below(4));
  }

  void rule(const Style& s, int kind, const std::vector<std::size_t>& widths, bool left, bool right,
            bool heading) {
    const auto& corners = kind == 0 ? s.top : kind == 1 ? s.middle : s.bottom;
    const char* l = heading ? s.heading_middle[0] : corners[0];
    const char* j = heading ? s.heading_middle[1] : corners[1];
    const char* r = heading ? s.heading_middle[2] : corners[2];
    const char* h = heading ? s.heading_middle[3] : s.horizontal;
    const std::size_t hw = width(h);
    // Column names in a top border, as tabled and ClickHouse write them,
    // now and then a column or so off.
    const bool names = kind == 0 && random_.chance(15);
    if (left) text(l);
    for (std::size_t c = 0; c < widths.size(); ++c) {
      std::size_t n = widths[c] / hw;
      if (names && random_.chance(80)) {
        const char* w = words[random_.below(words.size())];
        if (available(w) && width(w) + hw <= n * hw) {
          const std::size_t lead = random_.below(n - (width(w) + hw - 1) / hw + 1);
          for (std::size_t i = 0; i < lead; ++i) text(h);
          text(w);
          n = n > lead + (width(w) + hw - 1) / hw ? n - lead - (width(w) + hw - 1) / hw : 0;
        }
      }
      for (std::size_t i = 0; i < n; ++i) text(h);
      if (c + 1 < widths.size()) text(random_.chance(3) ? h : j);
    }
    if (right) text(r);
    if (random_.chance(5)) text("x");  // not a rule after all
    end_line();
  }

  void content(const Style& s, const std::vector<std::size_t>& widths, bool left, bool right) {
    const std::size_t bw = width(s.bar);
    if (left) text(s.bar);
    for (std::size_t c = 0; c < widths.size(); ++c) {
      std::size_t room = widths[c];
      // A cell that spans the next: its bar goes, and so does its room.
      while (c + 1 < widths.size() && random_.chance(8)) room += bw + widths[++c];
      const std::size_t lead = room > 2 && random_.chance(70) ? 1 : 0;
      pad(lead);
      const std::size_t used = cell_text(room - lead);
      if (used + lead < room) pad(room - lead - used - (random_.chance(5) ? 1 : 0));
      if (c + 1 < widths.size()) text(s.bar);
    }
    if (right) text(s.bar);
    end_line();
  }

  void table() {
    const Style* s = &styles[random_.below(styles.size())];
    while (!available(s->top[0]) || !available(s->heading_middle[0]) || !available(s->horizontal) ||
           !available(s->bar) || !available(s->bottom[2]) || !available(s->heading_middle[3]) ||
           !available(s->top[1]) || !available(s->bottom[1]))
      s = &styles[random_.below(styles.size())];
    std::vector<std::size_t> widths(random_.between(1, 5));
    const std::size_t unit =
        width(s->horizontal) == 2 || (encoding_ == Encoding::cp932 && s->bar[0] != '|') ? 2 : 1;
    for (std::size_t& w : widths) w = unit * random_.between(1, 8);
    const bool left = !random_.chance(20);
    const bool right = !random_.chance(20);
    const int rules = static_cast<int>(random_.below(3));  // every row, under the heading, none
    if (!random_.chance(15)) {
      indent();
      rule(*s, 0, widths, left, right, false);
      if (std::string_view(s->top[2]) == "+" && left && right && random_.chance(20)) {
        // A title over the columns whose right border is a + (go-pretty's).
        std::size_t room = 0;
        for (const std::size_t w : widths) room += w + width(s->bar);
        room -= width(s->bar);
        indent();
        text(s->bar);
        pad(1);
        const std::size_t used = cell_text(room - 1);
        pad(room - std::min(room, 1 + used));
        text("+");
        end_line();
        indent();
        rule(*s, 1, widths, left, right, false);
      }
    }
    const std::size_t rows = random_.between(1, 5);
    for (std::size_t row = 0; row < rows; ++row) {
      for (std::size_t n = random_.between(1, rules == 0 ? 3 : 1); n > 0; --n) {
        indent();
        content(*s, widths, left, right);
      }
      if (row + 1 == rows) break;
      if (rules == 0 || (rules == 1 && row == 0)) {
        indent();
        rule(*s, 1, widths, left, right, row == 0 && random_.chance(50));
      }
    }
    if (!random_.chance(15)) {
      indent();
      rule(*s, 2, widths, left, right, false);
    }
  }

  // A frame of one column, or two with one bar between, whose last cell
  // holds columns set apart by spaces: aligned left or right, now and then a
  // title ruled off above them, a note across them, a cell left empty or a
  // line drawn off by a column; rules between every line, under the heading
  // or none.
  void spaced() {
    const Style* s = &styles[random_.below(styles.size())];
    while (!available(s->top[0]) || !available(s->horizontal) || !available(s->bar) ||
           !available(s->bottom[2]) || !available(s->heading_middle[3]) || !available(s->top[1]) ||
           !available(s->bottom[1]))
      s = &styles[random_.below(styles.size())];
    const std::size_t unit =
        width(s->horizontal) == 2 || (encoding_ == Encoding::cp932 && s->bar[0] != '|') ? 2 : 1;
    const bool labels = random_.chance(30);  // a first column of its own, with a bar after it
    std::vector<std::size_t> columns(random_.between(2, 4));
    for (std::size_t& w : columns) w = random_.between(1, 7);
    const std::size_t gap = random_.between(1, 3);
    std::size_t room = 2;
    for (const std::size_t w : columns) room += w + gap;
    room -= gap;
    room = (room + unit - 1) / unit * unit;
    std::vector<std::size_t> widths;
    if (labels) widths.push_back(unit * random_.between(2, 4));
    widths.push_back(room);
    const int rules = static_cast<int>(random_.below(3));  // every line, under the heading, none
    const auto line = [&](bool title) {
      indent();
      text(s->bar);
      if (labels) {
        pad(1);
        const std::size_t used = cell_text(widths[0] - 1);
        pad(widths[0] - std::min(widths[0], 1 + used));
        text(s->bar);
      }
      std::size_t used = 0;
      if (title || random_.chance(5)) {
        pad(1);
        used = 1 + cell_text(room - 2);
      } else {
        const bool right = random_.chance(40);
        for (std::size_t c = 0; c < columns.size(); ++c) {
          const std::size_t at =
              1 + c * gap +
              std::accumulate(columns.begin(), columns.begin() + static_cast<std::ptrdiff_t>(c),
                              std::size_t{0});
          if (used < at) {
            pad(at - used);
            used = at;
          }
          if (random_.chance(10)) continue;
          const char* w = words[random_.below(words.size())];
          if (!available(w) || width(w) > columns[c]) w = "x";
          const std::size_t lead = right ? columns[c] - width(w) : 0;
          pad(lead);
          text(w);
          used += lead + width(w);
        }
      }
      if (used < room) pad(room - used - (random_.chance(3) ? 1 : 0));
      text(s->bar);
      end_line();
    };
    indent();
    rule(*s, 0, widths, true, true, false);
    if (random_.chance(20)) {
      line(true);
      indent();
      rule(*s, 1, widths, true, true, false);
    }
    const std::size_t lines = random_.between(1, 6);
    for (std::size_t n = 0; n < lines; ++n) {
      line(false);
      if (n + 1 < lines && (rules == 0 || (rules == 1 && n == 0))) {
        indent();
        rule(*s, 1, widths, true, true, n == 0 && random_.chance(50));
      }
    }
    indent();
    rule(*s, 2, widths, true, true, false);
  }

  // A pipe table; or, without its delimiter row, a table of bars alone,
  // whose heading may be Jira's (|| a || b ||).
  void markdown() {
    const std::size_t columns = random_.between(2, 4);
    const bool ruled = !random_.chance(30);
    const bool jira = !ruled && random_.chance(50);
    // ConsoleTables' rows ruled off by lines of - alone, as long as the line
    // above in bytes (in display columns when its text is ASCII).
    const bool dashed = !ruled && !jira && random_.chance(50);
    std::size_t width = random_.between(3, 30);
    for (std::size_t line = 0; line < random_.between(2, 5); ++line) {
      if (dashed) {
        text(" ");
        for (std::size_t i = 0; i < width; ++i) text("-");
        end_line();
        text(" ");
      }
      const std::size_t start = out_.size();
      const char* bar = jira && line == 0 ? "||" : "|";
      text(bar);
      for (std::size_t c = 0; c < columns; ++c) {
        if (line == 1 && ruled) {
          text(random_.chance(30) ? ":---" : "---");
        } else {
          text(" ");
          cell_text(8);
          text(" ");
        }
        text(bar);
      }
      width = out_.size() - start;
      end_line();
    }
  }

  // A table with one line of many more bars than the others, and many rows:
  // read by positions, its records would pass the cells a table may hold.
  void wide() {
    const bool unicode = random_.chance(50) && available("│");
    const char* bar = unicode ? "│" : "|";
    text(unicode ? "├───┼───┤" : "+---+---+");
    end_line();
    const std::size_t rows = random_.between(20, 160);
    const std::size_t at = random_.below(rows);
    const bool three = random_.chance(50);
    for (std::size_t row = 0; row < rows; ++row) {
      if (row == at) {
        for (std::size_t n = random_.between(50, 600); n > 0; --n) {
          text(bar);
          if (random_.chance(70)) text("x");
        }
      } else {
        // Rows of two and of three cells, as many of each now and then.
        text(bar);
        text(random_.chance(80) ? " a " : "   ");
        text(bar);
        text(" b ");
        text(bar);
        if (row % 2 == 1 && three) {
          text(" c ");
          text(bar);
        }
      }
      end_line();
      if (random_.chance(5)) {
        text(unicode ? "├───┼───┤" : "+---+---+");
        end_line();
      }
    }
  }

  // A table whose cells span rows as cli-table3 draws them: the rule under a
  // row is drawn across the cells that end there alone, and a spanning
  // cell's text may stand on the line of that rule.
  void row_spans() {
    const bool unicode = random_.chance(60) && available("├") && available("┼");
    std::vector<std::size_t> widths(random_.between(2, 4));
    for (std::size_t& w : widths) w = random_.between(3, 8);
    const char* h = unicode ? "─" : "-";
    indent();
    text(unicode ? "┌" : "+");
    for (std::size_t c = 0; c < widths.size(); ++c) {
      for (std::size_t i = 0; i < widths[c]; ++i) text(h);
      text(c + 1 < widths.size() ? (unicode ? "┬" : "+") : (unicode ? "┐" : "+"));
    }
    end_line();
    const std::size_t rows = random_.between(2, 4);
    const char* bar = unicode ? "│" : "|";
    // tabled's ASCII form: a + on both sides of the cell a row span leaves
    // out (+---+   +---+), one such cell a rule, blank there.
    const bool pluses = !unicode && random_.chance(50);
    for (std::size_t row = 0; row < rows; ++row) {
      for (std::size_t n = random_.between(1, 2); n > 0; --n) {
        indent();
        text(bar);
        for (std::size_t c = 0; c < widths.size(); ++c) {
          pad(1);
          const std::size_t used = random_.chance(75) ? cell_text(widths[c] - 2) : 0;
          pad(widths[c] - std::min(widths[c], 1 + used));
          text(bar);
        }
        end_line();
      }
      if (row + 1 == rows) break;
      // Which cells go on into the next row; one ends at least.
      std::vector<bool> spanned(widths.size());
      for (std::size_t c = 0; c < widths.size(); ++c) spanned[c] = random_.chance(40);
      spanned[random_.below(widths.size())] = false;
      if (pluses) {
        spanned.assign(widths.size(), false);
        spanned[random_.below(widths.size())] = random_.chance(70);
      }
      indent();
      for (std::size_t c = 0; c <= widths.size(); ++c) {
        // The junction left of column c: a bar between two spanning cells.
        const bool left_open = c == 0 || spanned[c - 1];
        const bool right_open = c == widths.size() || spanned[c];
        if (!unicode) {
          text(left_open && right_open && !pluses ? "|" : "+");
        } else if (left_open && right_open) {
          text("│");
        } else {
          text(left_open ? "├" : right_open ? "┤" : "┼");
        }
        if (c == widths.size()) break;
        if (spanned[c]) {
          pad(1);
          const std::size_t used = !pluses && random_.chance(40) ? cell_text(widths[c] - 2) : 0;
          pad(widths[c] - std::min(widths[c], 1 + used));
        } else {
          for (std::size_t i = 0; i < widths[c]; ++i) text(h);
        }
      }
      end_line();
    }
    indent();
    text(unicode ? "└" : "+");
    for (std::size_t c = 0; c < widths.size(); ++c) {
      for (std::size_t i = 0; i < widths[c]; ++i) text(h);
      text(c + 1 < widths.size() ? (unicode ? "┴" : "+") : (unicode ? "┘" : "+"));
    }
    end_line();
  }

  // A table as psql prints it: each cell padded to its column's width, then
  // a space, or a + where the cell goes on below (right after text as wide
  // as the column too), then the bar; the last column unpadded but for the +.
  void psql() {
    // Now and then a result of one column, which only its footer tells from prose.
    const std::size_t columns = random_.chance(25) ? 1 : random_.between(2, 4);
    const std::size_t rows = random_.between(1, 3);
    // The lines of each cell, row by row; the widths of the columns.
    std::vector<std::vector<std::vector<std::string>>> cells(rows + 1);
    std::vector<std::size_t> widths(columns, 1);
    for (std::size_t r = 0; r <= rows; ++r) {
      for (std::size_t c = 0; c < columns; ++c) {
        std::vector<std::string> lines;
        for (std::size_t n = r == 0 ? 1 : random_.between(1, 3); n > 0; --n) {
          std::string word = words[random_.below(words.size())];
          if (!available(word)) word = "x";
          if (random_.chance(15)) word += "+";
          widths[c] = std::max(widths[c], width(word));
          lines.push_back(word);
        }
        cells[r].push_back(lines);
      }
    }
    for (std::size_t r = 0; r <= rows; ++r) {
      std::size_t height = 0;
      for (const auto& cell : cells[r]) height = std::max(height, cell.size());
      for (std::size_t l = 0; l < height; ++l) {
        for (std::size_t c = 0; c < columns; ++c) {
          const std::vector<std::string>& cell = cells[r][c];
          const std::string word = l < cell.size() ? cell[l] : "";
          text(c == 0 ? " " : "| ");
          text(word);
          const bool goes_on = l + 1 < cell.size();
          if (c + 1 < columns || goes_on) pad(widths[c] - width(word));
          if (c + 1 < columns || goes_on) text(goes_on ? "+" : " ");
        }
        end_line();
      }
      if (r == 0) {
        for (std::size_t c = 0; c < columns; ++c) {
          if (c > 0) text("+");
          for (std::size_t i = 0; i < widths[c] + 2; ++i) text("-");
        }
        end_line();
      }
    }
    text(rows == 1 ? "(1 row)" : "(" + std::to_string(rows) + " rows)");
    end_line();
  }

  void tree() {
    const bool unicode = random_.chance(70) && available("├");
    for (std::size_t n = random_.between(2, 6); n > 0; --n) {
      for (std::size_t depth = random_.below(3); depth > 0; --depth)
        text(unicode ? "│   " : "|   ");
      text(unicode ? (random_.chance(50) ? "├── " : "└── ")
                   : (random_.chance(50) ? "|-- " : "`-- "));
      cell_text(10);
      end_line();
    }
  }

  // A note framed on the left: its rules open on the right, or closed with
  // corners around lines that leave out the bar on the right.
  void note() {
    const bool closed = random_.chance(50);
    text(closed ? "┌──────────┐" : "┌──────────");
    end_line();
    for (std::size_t n = random_.between(1, 3); n > 0; --n) {
      text("│ ");
      cell_text(20);
      end_line();
    }
    text(closed ? "└──────────┘" : "└──────────");
    end_line();
  }

  // A table ruled by column rules alone: between rules of = or -, the first
  // lines up to a second rule its header when a third follows (blank lines
  // between the rows under it), or a header line right above a rule, its
  // body up to a blank line.
  void column_rules() {
    const std::string dash = random_.chance(50) ? "=" : "-";
    const std::size_t columns = random_.between(2, 4);
    std::vector<std::size_t> widths, gaps;
    for (std::size_t c = 0; c < columns; ++c) {
      widths.push_back(random_.between(1, 10));
      gaps.push_back(random_.chance(80) ? 2 : 1);
    }
    const std::size_t indent = random_.chance(80) ? 0 : random_.between(1, 2);
    auto rule_line = [&](const std::string& d) {
      pad(indent);
      for (std::size_t c = 0; c < columns; ++c) {
        if (c > 0) pad(gaps[c]);
        for (std::size_t i = 0; i < widths[c]; ++i) text(d);
      }
      if (random_.chance(3)) text("x");
      end_line();
    };
    // Values that may run on into the gap after their run (influx's).
    bool spill = false;
    auto row_line = [&] {
      pad(indent + (random_.chance(5) ? 1 : 0));
      std::size_t over = 0;
      for (std::size_t c = 0; c < columns; ++c) {
        // Under headings as wide as their runs a value may also start in the
        // gap before its run, aligned to the right (PowerShell's).
        const std::size_t early = spill && c > 0 && over == 0 && gaps[c] > 1 && random_.chance(20)
                                      ? random_.between(1, gaps[c] - 1)
                                      : 0;
        // A value filling the whole gap before it pushes this one a column on.
        const std::size_t late = c > 0 && over == gaps[c] ? 1 : 0;
        if (c > 0) pad(gaps[c] - std::max(early, std::min(over, gaps[c] - 1)));
        // One starting in its run may fill the gap after it but for a
        // column's room in the next run; one starting early stops a space
        // short of the next run.
        const std::size_t room =
            early + widths[c] - late +
            (spill && c + 1 < columns ? gaps[c + 1] - (early == 0 && widths[c + 1] > 1 ? 0 : 1)
                                      : 0);
        const std::size_t used = c == 0 && random_.chance(15) ? 0 : cell_text(room);
        const std::size_t span = early + widths[c] - late;
        if (c + 1 < columns && used < span) pad(span - used);
        over = used > span ? used - span : 0;
      }
      end_line();
    };
    if (random_.chance(10)) {
      // A result of one column: psql's footer right under the values,
      // sqlcmd's after a blank line, or none.
      const std::size_t width = random_.between(3, 12);
      auto value = [&] {
        pad(indent + (random_.chance(10) ? 1 : 0));
        const std::size_t used = cell_text(width);
        if (random_.chance(50) && used < width) pad(width - used);
        end_line();
      };
      value();
      pad(indent);
      for (std::size_t i = 0; i < width; ++i) text("-");
      end_line();
      const std::size_t rows = random_.between(0, 3);
      for (std::size_t n = rows; n > 0; --n) value();
      const bool sqlcmd = random_.chance(50);
      if (sqlcmd) end_line();
      if (random_.chance(80)) {
        text(std::string(random_.below(2), ' ') + "(" + std::to_string(rows) +
             (rows == 1 ? " row" : " rows") + (sqlcmd ? " affected)" : ")"));
        end_line();
      }
      return;
    }
    if (random_.chance(15)) {
      // pandoc's multiline tables: a line of one run of - over header lines
      // (or none), rows of blocks between blank lines, a line of - under them.
      const bool headed = random_.chance(60);
      auto dash_line = [&] {
        pad(indent);
        std::size_t width = 0;
        for (std::size_t c = 0; c < columns; ++c) width += widths[c] + (c > 0 ? gaps[c] : 0);
        for (std::size_t i = 0; i < std::max<std::size_t>(width, 3); ++i) text("-");
        end_line();
      };
      if (headed) {
        dash_line();
        for (std::size_t n = random_.between(1, 5); n > 0; --n) row_line();
      }
      rule_line("-");
      for (std::size_t block = random_.between(1, 3); block > 0; --block) {
        for (std::size_t n = random_.between(1, 3); n > 0; --n) row_line();
        if (block > 1 || random_.chance(50)) end_line();
      }
      if (headed) {
        dash_line();
      } else {
        rule_line("-");
      }
      if (random_.chance(70)) end_line();
      return;
    }
    if (random_.chance(40)) {
      if (dash == "-" && random_.chance(30)) {
        // influx's: headings as wide as their runs, values padded to the widest.
        spill = true;
        for (std::size_t c = 1; c < columns; ++c)
          if (random_.chance(50)) gaps[c] = random_.between(2, 6);
        pad(indent);
        for (std::size_t c = 0; c < columns; ++c) {
          if (c > 0) pad(gaps[c]);
          text(std::string(widths[c], random_.chance(90) ? 'h' : ' '));
        }
        end_line();
      } else {
        row_line();
      }
      rule_line(dash);
      for (std::size_t n = random_.below(5); n > 0; --n) row_line();
      if (random_.chance(20)) {
        // A shell's prompt after its output, or a line that only looks like one.
        text(std::array<const char*, 8>{"sqlite>", "sqlite> .quit", "D", "D select 1;", "D x",
                                        "db=# \\q", "my-db=>", "mysql> exit"}[random_.below(8)]);
        end_line();
      } else if (random_.chance(20)) {
        // A code fence closing the block the table stands in.
        pad(random_.below(2));
        text(std::array<const char*, 4>{"```", "~~~", "```text", "``"}[random_.below(4)]);
        end_line();
      }
      if (random_.chance(30)) rule_line(dash);
      if (random_.chance(70)) end_line();
      return;
    }
    rule_line(dash);
    for (std::size_t n = random_.between(1, 3); n > 0; --n) row_line();
    if (random_.chance(20)) {
      // Spans under a header line: over the first two columns, or under each.
      pad(indent);
      for (std::size_t i = 0; i < widths[0] + gaps[1] + widths[1]; ++i) text("-");
      for (std::size_t c = 2; c < columns; ++c) {
        pad(gaps[c]);
        for (std::size_t i = 0; i < widths[c]; ++i) text("-");
      }
      end_line();
      row_line();
    }
    if (random_.chance(90)) rule_line(dash);
    for (std::size_t n = random_.below(4); n > 0; --n) {
      // Blank lines between the rows of the body (reStructuredText's).
      for (std::size_t blanks = random_.chance(20) ? random_.between(1, 2) : 0; blanks > 0;
           --blanks)
        end_line();
      row_line();
    }
    if (random_.chance(60)) rule_line(dash);
    if (random_.chance(50)) end_line();
  }

  void prose() {
    cell_text(40);
    if (random_.chance(30)) text(" | grep x | sort");
    // Japanese prose: － and ＝ as dashes, ｜ opening a reading in ruby
    // notation, ＋ as plus.
    if (random_.chance(20))
      text(std::array<const char*, 5>{"　｜漢字《かんじ》を読む", "東京－大阪", "価格＝１００円",
                                      "Ａ＋Ｂ", "――－－――"}[random_.below(5)]);
    end_line();
  }

  // A box table drawn for a proportional font: a title across it between
  // rules of corners alone, then lines whose bars drift right of the
  // junctions by a few columns each (wide characters counted as one), in
  // rows ruled off or not; or a box of one column whose right bars drift.
  void drifting() {
    const Style& s = styles[random_.below(styles.size())];
    if (!available(s.top[0]) || !available(s.middle[0]) || !available(s.bar) ||
        !available(s.bottom[0]) || !available(s.horizontal))
      return;
    std::vector<std::size_t> widths(random_.chance(30) ? 1 : random_.between(2, 5));
    for (std::size_t& w : widths) w = random_.between(3, 8);
    std::size_t total = 0;
    for (const std::size_t w : widths) total += w + width(s.bar);
    const std::vector<std::size_t> whole{total - width(s.bar)};
    const auto drifted = [&] {
      text(s.bar);
      for (std::size_t c = 0; c < widths.size(); ++c) {
        pad(1);
        const std::size_t used = cell_text(widths[c] - 1);
        pad(widths[c] - 1 - std::min(widths[c] - 1, used) + random_.below(4));
        text(s.bar);
      }
      end_line();
    };
    const bool title = random_.chance(50);
    rule(s, 0, title ? whole : widths, true, true, false);
    if (title) {
      for (std::size_t n = random_.between(1, 2); n > 0; --n) {
        text(s.bar);
        pad(1);
        const std::size_t used = cell_text(whole[0] - 1);
        pad(whole[0] - 1 - std::min(whole[0] - 1, used) + random_.below(4));
        text(s.bar);
        end_line();
      }
      rule(s, 1, widths, true, true, false);
    }
    const bool ruled = random_.chance(50);
    for (std::size_t row = random_.between(1, 4); row > 0; --row) {
      drifted();
      if (ruled && row > 1) rule(s, 1, widths, true, true, false);
    }
    rule(s, 2, widths, true, true, false);
  }

  // A screen mock-up: an outer box with a title, ruled off or not, around a
  // table drawn inside its bars, then lines of the box (empty, or a note)
  // and its bottom rule, or none.
  void nested() {
    std::vector<std::size_t> widths(random_.between(1, 4));
    for (std::size_t& w : widths) w = random_.between(2, 6);
    std::size_t inner = 1;
    for (const std::size_t w : widths) inner += w + 1;
    const std::size_t room = inner + 2 + random_.below(3);  // inside the outer bars
    const auto box_line = [&](bool with_text) {
      text("│");
      pad(1);
      const std::size_t used = with_text ? cell_text(room - 1) : 0;
      pad(room - 1 - std::min(room - 1, used) + (random_.chance(10) ? 1 : 0));
      text("│");
      end_line();
    };
    const auto box_rule = [&](const char* left, const char* right) {
      text(left);
      for (std::size_t i = 0; i < room; ++i) text("─");
      text(right);
      end_line();
    };
    const auto inner_line = [&](const char* left, const char* junction, const char* right,
                                const char* fill, bool cells) {
      text("│ ");
      text(left);
      for (std::size_t c = 0; c < widths.size(); ++c) {
        if (cells) {
          const std::size_t used = cell_text(widths[c]);
          pad(widths[c] - std::min(widths[c], used));
        } else {
          for (std::size_t i = 0; i < widths[c]; ++i) text(fill);
        }
        text(c + 1 < widths.size() ? junction : right);
      }
      pad(room - 1 - inner);
      text("│");
      end_line();
    };
    box_rule("┌", "┐");
    for (std::size_t n = random_.below(3); n > 0; --n) box_line(true);
    if (random_.chance(60)) box_rule("├", "┤");
    if (random_.chance(50)) box_line(false);
    inner_line("┌", "┬", "┐", "─", false);
    for (std::size_t row = random_.between(1, 3); row > 0; --row) {
      inner_line("│", "│", "│", "", true);
      if (row > 1 && random_.chance(50)) inner_line("├", "┼", "┤", "─", false);
    }
    inner_line("└", "┴", "┘", "─", false);
    for (std::size_t n = random_.below(3); n > 0; --n) box_line(random_.chance(40));
    if (!random_.chance(10)) box_rule("└", "┘");
  }

  void chaos() {
    static constexpr std::array<const char*, 20> pieces{"│",  "─", "┼",  "┌",  "┘",  "║", "╪",
                                                        "+",  "-", "|",  "=",  " ",  "a", "表",
                                                        "\t", "╭", "＋", "－", "｜", "＝"};
    for (std::size_t n = random_.between(1, 14); n > 0; --n) {
      const char* p = pieces[random_.below(pieces.size())];
      if (available(p)) text(p);
    }
    end_line();
  }

  // A table of bars between its columns alone, no frame (Derby's ij, a
  // CLI's ' | '), under unbroken rules or none; now and then a line whose
  // bars stand elsewhere, or a rule too short.
  void inner_bars() {
    static constexpr std::array<const char*, 8> cells{"id", "name", "NULL", "a b",
                                                      "12", "表",   "x",    "αβ"};
    const std::size_t columns = random_.between(2, 4);
    std::vector<std::size_t> widths(columns);
    for (std::size_t& w : widths) w = random_.between(2, 9);
    const bool tight = random_.chance(40);  // no space after a bar: ij's
    const char* rule = random_.chance(20) && available("─") ? "─" : random_.chance(20) ? "=" : "-";
    std::size_t total = 0;
    for (std::size_t w : widths) total += w + 3;
    const auto rule_line = [&] {
      const std::size_t n = random_.chance(10) ? random_.between(1, total) : total;
      for (std::size_t i = 0; i < n; ++i) text(rule);
      end_line();
    };
    if (random_.chance(20)) rule_line();
    const std::size_t lines = random_.between(1, 6);
    for (std::size_t n = 0; n < lines; ++n) {
      if (random_.chance(5)) pad(1);
      for (std::size_t c = 0; c < columns; ++c) {
        const char* w = random_.chance(15) ? "" : cells[random_.below(cells.size())];
        if (!available(w) || width(w) > widths[c]) w = "x";
        text(w);
        if (c + 1 == columns) break;
        pad(widths[c] - width(w) + (tight ? 0 : 1));
        text(random_.chance(3) ? "||" : "|");
        if (!tight) pad(1);
      }
      end_line();
      if (n == 0 && random_.chance(60)) rule_line();
    }
    if (random_.chance(40)) rule_line();
  }

  // An AsciiDoc table: a title and attribute lines now and then above its
  // delimiter (| mostly, ! , or :), cells with specifiers one to a line or a
  // row to a line, rows set apart by blank lines or not, a cell going on
  // over lines, a comment among them; now and then no closing delimiter, or
  // one with another count of =.
  void asciidoc() {
    const std::size_t kind = random_.below(10);
    const char mark = kind < 7 ? '|' : kind == 7 ? '!' : kind == 8 ? ',' : ':';
    const bool cells = mark == '|' || mark == '!';
    const std::size_t columns = random_.between(1, 4);
    const auto value = [&] {
      std::string v;
      for (std::size_t n = random_.between(0, 2); n > 0; --n) {
        const char* w = words[random_.below(words.size())];
        if (!available(w) ||
            (!cells && std::string_view(w).find_first_of(",\"") != std::string_view::npos))
          continue;
        if (!v.empty()) v += ' ';
        v += w;
      }
      if (cells && random_.chance(5)) v += " \\| x";
      return v;
    };
    if (random_.chance(20)) {
      text(".Table of " + value());
      end_line();
    }
    if (random_.chance(70)) {
      const std::size_t form = random_.below(4);
      std::string cols;
      if (form == 0) cols = std::to_string(columns);
      if (form == 1) cols = "\"" + std::to_string(columns) + "*\"";
      if (form >= 2) {
        cols = "\"";
        for (std::size_t c = 0; c < columns; ++c)
          cols += (c ? "," : "") + std::to_string(random_.between(1, 3));
        cols += "\"";
      }
      text(random_.chance(30) ? "[%header,cols=" + cols + "]"
                              : "[cols=" + cols + ",options=\"header\"]");
      end_line();
    }
    const std::string equals(random_.between(3, 5), '=');
    raw(std::string(1, mark) + equals);
    end_line();
    constexpr std::array<const char*, 9> specifiers{"2+", ".2+", "2.2+", "3*", "a",
                                                    "^",  "<.^", "s",    "1+"};
    for (std::size_t row = random_.between(1, 4); row > 0; --row) {
      const bool one_line = !cells || random_.chance(50);
      for (std::size_t c = 0; c < columns; ++c) {
        if (cells) {
          if (random_.chance(15)) raw(specifiers[random_.below(specifiers.size())]);
          raw(std::string(1, mark));
          if (random_.chance(80)) raw(" ");
        } else if (c > 0) {
          raw(std::string(1, mark));
        }
        text(value());
        if (!one_line) {
          end_line();
          if (random_.chance(10)) {
            text(value());
            end_line();
          }
        } else if (cells) {
          raw(" ");
        }
      }
      if (one_line) end_line();
      if (random_.chance(8)) {
        raw("// a note");
        end_line();
      }
      if (random_.chance(50)) end_line();
    }
    if (random_.chance(8)) return;
    raw(std::string(1, mark) + (random_.chance(8) ? equals + "=" : equals));
    end_line();
  }

  void any_block() {
    if (random_.chance(2)) return wide();
    if (random_.chance(3)) return asciidoc();
    const std::size_t roll = random_.below(100);
    if (roll < 33) return table();
    if (roll < 37) return drifting();
    if (roll < 40) return nested();
    if (roll < 46) return row_spans();
    if (roll < 50) return psql();
    if (roll < 58) return markdown();
    if (roll < 64) return tree();
    if (roll < 68) return note();
    if (roll < 74) return prose();
    if (roll < 80) return column_rules();
    if (roll < 90) return chaos();
    if (roll < 94) return spaced();
    if (roll < 98) return inner_bars();
    end_line();
  }

  Random random_;
  Encoding encoding_;
  std::string line_end_;
  std::string out_;
};

enum class Feeding { whole, pieces, bytes, threads };

struct CoreRun {
  Encoding encoding = Encoding::utf8;
  bool one_line = false;
  std::optional<std::string> join;  // ASCII, so the same in both encodings
  std::size_t hold_bytes = 0;       // 0: the core's own
  std::size_t long_line_bytes = 0;  // 0: the core's own
  Feeding feeding = Feeding::whole;
  std::size_t chunk = 1;  // threads: the pipeline's chunk
  std::uint64_t seed = 0;
};

vemaru::grid_model::Settings settings_of(const CoreRun& run) {
  vemaru::grid_model::Settings settings;
  settings.one_line = run.one_line;
  settings.join = run.join;
  if (run.hold_bytes) settings.hold_bytes = run.hold_bytes;
  if (run.long_line_bytes) settings.long_line_bytes = run.long_line_bytes;
  return settings;
}

// What the core gave: its bytes and its whole Result.
struct CoreOutcome {
  std::string csv;
  vemaru::Result result;
};

CoreOutcome run_core_result(std::string_view source, const CoreRun& run) {
  vemaru::Options options;
  options.tables = vemaru::Tables::any;
  options.one_line = run.one_line;
  options.join = run.join;
  vemaru::StringSink sink;
  vemaru::detail::ConverterCore converter(run.encoding, options, sink);
  if (run.hold_bytes) converter.set_grid_hold_bytes(run.hold_bytes);
  if (run.long_line_bytes) converter.set_long_line_bytes(run.long_line_bytes);
  Random random(run.seed);
  if (run.feeding == Feeding::threads) {
    // Chunks of one byte hold no whole line; longer ones hold lines that no
    // table spans, where workers take over.
    vemaru::StringSource input(source);
    vemaru::detail::Pipeline(converter, options, 3, run.chunk).run(input, 0);
    vemaru::Result result = converter.finish();
    return {sink.bytes(), std::move(result)};
  }
  for (std::size_t at = 0; at < source.size();) {
    std::size_t size = source.size() - at;
    if (run.feeding == Feeding::bytes) size = 1;
    if (run.feeding == Feeding::pieces) size = std::min(size, random.between(1, 64));
    const std::string_view piece = source.substr(at, size);
    if (!converter.feed(piece)) break;
    at += size;
  }
  vemaru::Result result = converter.finish();
  return {sink.bytes(), std::move(result)};
}

Outcome run_core(std::string_view source, const CoreRun& run) {
  const CoreOutcome core = run_core_result(source, run);
  const vemaru::Result& result = core.result;
  return {core.csv, result.failure, result.complete() ? 0 : result.line, result.records};
}

bool same(const Outcome& a, const Outcome& b) {
  return a.csv == b.csv && a.failure == b.failure && a.line == b.line && a.records == b.records;
}

std::string describe(const Outcome& o) {
  std::ostringstream text;
  text << "failure " << static_cast<int>(o.failure) << " at line " << o.line << ", " << o.records
       << " records: " << literal(o.csv);
  return text.str();
}

bool agrees(std::string_view source, const CoreRun& run) {
  const auto model = [&](std::string_view s) {
    return vemaru::grid_model::convert(s, run.encoding, settings_of(run));
  };
  if (same(model(source), run_core(source, run))) return true;
  const std::string small = shrink(
      std::string(source), [&](std::string_view c) { return !same(model(c), run_core(c, run)); });
  ADD_FAILURE() << "seed " << run.seed << (run.encoding == Encoding::cp932 ? ", cp932" : ", utf8")
                << (run.one_line ? ", one-line" : "")
                << (run.join ? ", join '" + *run.join + "'" : "") << ", hold " << run.hold_bytes
                << ", long lines over " << run.long_line_bytes << ", feeding "
                << static_cast<int>(run.feeding) << ", chunks of " << run.chunk
                << "\n  shrunk input: " << literal(small) << "\n  model: " << describe(model(small))
                << "\n  core:  " << describe(run_core(small, run));
  return false;
}

// Tells whether the pipeline gives the bytes of the model and the warnings,
// the lines and the rest of the Result that one converter fed the whole
// source gives (one).
bool agrees_on_threads(std::string_view source, const CoreRun& run, const vemaru::Result& one) {
  const CoreOutcome shared = run_core_result(source, run);
  const vemaru::Result& result = shared.result;
  const Outcome model = vemaru::grid_model::convert(source, run.encoding, settings_of(run));
  if (!same(model,
            {shared.csv, result.failure, result.complete() ? 0 : result.line, result.records}))
    return agrees(source, run);  // which shrinks the input and says how they differ
  if (result.warnings == one.warnings && result.more_warnings == one.more_warnings &&
      result.lines == one.lines && result.box_characters == one.box_characters &&
      result.bom == one.bom)
    return true;
  ADD_FAILURE() << "seed " << run.seed << ", chunks of " << run.chunk
                << ": the Result on threads differs, warnings " << result.warnings.size()
                << " against " << one.warnings.size() << ", lines " << result.lines << " against "
                << one.lines << "\n  input: " << literal(source);
  return false;
}

struct Case {
  const char* name;
  Encoding encoding;
  bool one_line;
  bool small_limits;  // a small hold and long-line threshold
  std::uint64_t first_seed;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class grid_differential : public testing::TestWithParam<Case> {};

TEST_P(grid_differential, core_gives_the_models_bytes) {
  const Case& c = GetParam();
  for (std::uint64_t seed = c.first_seed; seed < c.first_seed + 1200; ++seed) {
    const std::string source = DocumentWriter(seed, c.encoding).write();
    CoreRun run;
    run.encoding = c.encoding;
    run.one_line = c.one_line;
    run.seed = seed;
    if (seed % 4 == 1) run.join = std::array<const char*, 4>{" ", "", "/", "\r\n"}[seed / 4 % 4];
    if (c.small_limits) {
      run.hold_bytes = 1 + seed % 300;
      run.long_line_bytes = seed % 3 == 0 ? 10 + seed % 60 : 0;
    }
    for (Feeding feeding : {Feeding::whole, Feeding::pieces, Feeding::bytes}) {
      run.feeding = feeding;
      if (!agrees(source, run)) return;
    }
    CoreRun whole = run;
    whole.feeding = Feeding::whole;
    const vemaru::Result one = run_core_result(source, whole).result;
    run.feeding = Feeding::threads;
    // A chunk of one byte is handed over byte by byte: a few seeds suffice.
    for (const std::size_t chunk : {seed % 8 == 0 ? 1 : 2 + seed % 40, 50 + seed % 400}) {
      run.chunk = chunk;
      if (!agrees_on_threads(source, run, one)) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    documents, grid_differential,
    testing::Values(Case{"utf8", Encoding::utf8, false, false, 11'000'000},
                    Case{"utf8_one_line", Encoding::utf8, true, false, 12'000'000},
                    Case{"cp932", Encoding::cp932, false, false, 13'000'000},
                    Case{"cp932_one_line", Encoding::cp932, true, false, 14'000'000},
                    Case{"utf8_small_limits", Encoding::utf8, false, true, 15'000'000},
                    Case{"cp932_small_limits", Encoding::cp932, false, true, 16'000'000},
                    Case{"utf8_one_line_small_limits", Encoding::utf8, true, true, 17'000'000}),
    [](const testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

// A tab before a comment mark reaches the next stop as any other tab: here
// it puts the ┌ of a rule behind -- over the ┐ of the line below, in the
// width that code page 932 decides for the table.
TEST(grid_differential, a_tab_before_a_comment_mark_reaches_the_next_stop) {
  CoreRun run;
  run.encoding = Encoding::cp932;
  EXPECT_TRUE(agrees("-+\n\t--\x84\xA1\n\x84\xA0\x84\xA3+", run));
  run.encoding = Encoding::utf8;
  EXPECT_TRUE(agrees("-+\n\t--\xE2\x94\x8C\n\xE2\x94\x82\xE2\x94\x90+", run));
}

// A table of many lines whose rows run to 32,766 lines after the bytes held
// stops at the content line that would be the 32,767th, as the model does.
// The row's later lines leave a cell empty, as a row of wrapped text does.
TEST(grid_differential, a_streamed_row_stops_at_its_32767th_line) {
  std::string source = "+---+---+\n| a | b |\n+---+---+\n| c | d |\n+---+---+\n";
  for (int i = 0; i < 32767; ++i) source += i == 0 ? "| x | y |\n" : "| x |   |\n";
  source += "+---+---+\n";
  CoreRun run;
  run.hold_bytes = 2700;
  const Outcome core = run_core(source, run);
  EXPECT_EQ(core.failure, vemaru::Failure::too_many_lines);
  EXPECT_EQ(core.line, 5u + 32767u);
  EXPECT_EQ(core.records, 2u);
  EXPECT_TRUE(agrees(source, run));
}

}  // namespace
