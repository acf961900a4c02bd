#include "grid/lines.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>

#include "grid/chars.h"

namespace vemaru::detail {
namespace {

constexpr std::uint8_t kVertical = kArmUp | kArmDown;
constexpr std::uint8_t kHorizontal = kArmLeft | kArmRight;

// One character of a line, with its display columns in both widths.
struct LineChar {
  std::uint32_t offset;  // of its first byte in the line
  std::uint32_t column;
  std::uint32_t other_column;
  std::uint8_t arms;  // BoxArm bits
  // The byte of a one-byte character, the mark a full-width form stands for
  // (fullwidth_mark(): ＋ is a +), else 0.
  unsigned char byte;
  bool space;
};

// The characters of a line, each decoded once for every reading of the line,
// and past the last an entry for the line's end (its offset and columns).
class LineChars {
 public:
  // Returns room for the characters of a line of size bytes, kept from line to line.
  LineChar* room(std::size_t size) {
    if (room_.size() < size + 1) room_.resize(size + 1);
    return room_.data();
  }
  // Sets how many characters were decoded, the entry of the line's end not counted.
  void set_count(std::size_t count) { count_ = count; }
  const LineChar* begin() const { return room_.data(); }
  LineChar* begin() { return room_.data(); }
  std::size_t count() const { return count_; }

 private:
  std::vector<LineChar> room_;
  std::size_t count_ = 0;
};

// How a byte of ASCII is read in a line, by the readings below.
enum class AsciiRole : std::uint8_t {
  space,  // a space or a tab
  text,   // any byte that no reading looks at but as text
  run,    // - = and ~, read as text or as a rule's line: alike when repeated
  alone,  // | + : \ and any control byte, each looked at by itself
};

constexpr std::array<AsciiRole, 128> kAsciiRoles = [] {
  std::array<AsciiRole, 128> roles{};
  for (int b = 0; b < 128; ++b) roles[b] = b < 0x20 ? AsciiRole::alone : AsciiRole::text;
  roles[' '] = roles['\t'] = AsciiRole::space;
  roles['-'] = roles['='] = roles['~'] = AsciiRole::run;
  roles['|'] = roles['+'] = roles[':'] = roles['\\'] = AsciiRole::alone;
  return roles;
}();

// Returns how many of the bytes of a word read from memory come before its
// first byte that is not 0 (word not 0).
inline std::uint32_t leading_bytes(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::uint32_t>(__builtin_ctzll(word)) / 8;
  } else {
    return static_cast<std::uint32_t>(__builtin_clzll(word)) / 8;
  }
}

// Decodes the characters of a line; the first skip bytes (a comment mark)
// count as spaces. ASCII takes a column a byte in both widths (a tab: to the
// next multiple of eight) and is not decoded further; in UTF-8 the
// box-drawing characters, most of a table's other bytes, are read from their
// bytes; any other character is decoded by grid_char().
//
// Every reading of a line treats the characters of a run alike but for its
// first and last (where a piece or a rule's reach begins and ends), and
// spaces alike however many: so a run of one repeated - or =, or of one
// repeated box-drawing character without a vertical arm, keeps only its first
// and last character, and a run of text bytes or of spaces only its first (a
// character ends where the next begins).
//
// The bytes from tail on (the end of a string literal) count as spaces too.
//
// The full-width forms ＋ － ＝ ｜ are read as the ASCII they stand for, two
// columns wide; a run of - or = goes on across both forms (+--－－+).
//
// kWhole: no bytes count as spaces (skip 0, tail past the end), as for most
// lines, with the tests for them left out.
template <bool kWhole>
void decode_chars(Encoding encoding, std::string_view text, std::size_t skip, LineChars& chars,
                  std::size_t tail) {
  if constexpr (kWhole) {
    skip = 0;
    tail = SIZE_MAX;
  }
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = begin + text.size();
  // Where runs of one kind of byte stop.
  const auto* const limit = begin + std::min(tail, text.size());
  LineChar* const first = chars.room(text.size());
  LineChar* out = first;
  std::uint32_t column = 0;
  std::uint32_t other = 0;
  const bool utf8 = encoding == Encoding::utf8;
  auto offset_of = [begin](const unsigned char* p) {
    return static_cast<std::uint32_t>(p - begin);
  };
  // Goes on over a run of mark (- or =) from q, past its first character
  // (start, taken already), in either form; keeps its last character too and
  // returns where the run ends.
  auto run_on = [&](unsigned char mark, const unsigned char* q, const LineChar& start) {
    LineChar last = start;
    for (;;) {
      const unsigned char* r = q;
      while (r < limit && *r == mark) ++r;
      if (r > q) {
        const auto n = static_cast<std::uint32_t>(r - q);
        last = {offset_of(r - 1), column + n - 1, other + n - 1, 0, mark, false};
        column += n;
        other += n;
        q = r;
      }
      if (q >= limit || *q < 0x80 || fullwidth_mark(encoding, q, limit) != mark) break;
      last = {offset_of(q), column, other, 0, mark, false};
      q += utf8 ? 3 : 2;
      column += 2;
      other += 2;
    }
    if (last.offset != start.offset) *out++ = last;
    return q;
  };
  for (const unsigned char* p = begin; p < end;) {
    const unsigned char b = *p;
    const std::uint32_t offset = offset_of(p);
    if (b < 0x80 && (kWhole || (offset >= skip && offset < tail))) {
      const AsciiRole role = kAsciiRoles[b];
      if (role == AsciiRole::space) {
        if (out == first || !out[-1].space) *out++ = {offset, column, other, 0, b, true};
        // The padding of cells: eight spaces at a time, and where a word of
        // eight bytes starts with fewer, those at once.
        for (std::uint64_t word; end - p >= 8;) {
          std::memcpy(&word, p, 8);
          const std::uint64_t other_bytes = word ^ 0x2020202020202020u;
          const std::uint32_t n = other_bytes == 0 ? 8 : leading_bytes(other_bytes);
          p += n;
          column += n;
          other += n;
          if (n < 8) break;
        }
        for (; p < end && (*p == ' ' || *p == '\t'); ++p) {
          if (*p == '\t') {
            column = next_tab_stop(column);
            other = next_tab_stop(other);
          } else {
            ++column;
            ++other;
          }
        }
        continue;
      }
      *out++ = {offset, column, other, 0, b, false};
      if (role == AsciiRole::run) {
        ++column;
        ++other;
        p = run_on(b, p + 1, out[-1]);
        continue;
      }
      const unsigned char* q = p + 1;
      if (role == AsciiRole::text && b == '.') {
        // Dots pad a rule; a run of text after them (.gitignore, .5) is an
        // entry of its own, so that the readings see text there.
        while (q < limit && *q == '.') ++q;
      } else if (role == AsciiRole::text) {
        while (q < limit && *q < 0x80 && kAsciiRoles[*q] == AsciiRole::text) ++q;
      }
      // Text is read by where it starts and where the next character starts.
      const auto n = static_cast<std::uint32_t>(q - p);
      column += n;
      other += n;
      p = q;
      continue;
    }
    GridChar c;
    bool space = !kWhole && (offset < skip || offset >= tail);
    unsigned char mark = 0;  // of a full-width form
    if (utf8 && b == 0xE2 && end - p >= 3 && (p[1] == 0x94 || p[1] == 0x95) &&
        (p[2] & 0xC0) == 0x80) {
      // U+2500-U+257F, E2 94 80 to E2 95 BF: one column, two in the other width.
      c = {3, 1, 2,
           static_cast<std::uint8_t>(kArms[(p[1] - 0x94u) * 64 + (p[2] - 0x80u)] | kBoxChar)};
    } else {
      c = grid_char(encoding, p, end);
      // U+3000: E3 80 80 in UTF-8, 81 40 in code page 932.
      space |= utf8 ? c.size == 3 && b == 0xE3 && p[1] == 0x80 && p[2] == 0x80
                    : c.size == 2 && b == 0x81 && p[1] == 0x40;
      if (!space && c.size > 1) mark = fullwidth_mark(encoding, p, end);
    }
    if (!space || out == first || !out[-1].space)
      *out++ = {offset, column, other, c.arms, c.size == 1 ? b : mark, space};
    if (mark == '-' || mark == '=') {
      column += 2;
      other += 2;
      p = run_on(mark, p + c.size, out[-1]);
      continue;
    }
    if (b == '\t') {
      // A tab before a comment mark (or after a string literal) counts as
      // spaces up to the next stop, as any other tab.
      column = next_tab_stop(column);
      other = next_tab_stop(other);
    } else {
      column += c.width;
      other += c.other_width;
    }
    const unsigned char* q = p + c.size;
    if (!space && (c.arms & kBoxChar) != 0 && (c.arms & kVertical) == 0) {
      // The line of a rule: the same character again and again.
      std::uint32_t more = 0;
      if (c.size == 3) {
        // Three characters at a time: their nine bytes, as eight and one.
        unsigned char three[9];
        for (int k = 0; k < 9; k += 3) std::memcpy(three + k, p, 3);
        std::uint64_t pattern;
        std::memcpy(&pattern, three, 8);
        for (std::uint64_t word; end - q >= 9; q += 9, more += 3) {
          std::memcpy(&word, q, 8);
          if (word != pattern || q[8] != p[2]) break;
        }
      }
      // Box-drawing characters take two bytes in code page 932, three in UTF-8.
      while (end - q >= static_cast<std::ptrdiff_t>(c.size) && q[0] == b && q[1] == p[1] &&
             (c.size == 2 || q[2] == p[2])) {
        q += c.size;
        ++more;
      }
      if (more > 0) {
        *out++ = {offset_of(q - c.size),
                  column + (more - 1) * c.width,
                  other + (more - 1) * c.other_width,
                  c.arms,
                  0,
                  false};
        column += more * c.width;
        other += more * c.other_width;
      }
    }
    p = q;
  }
  *out++ = {static_cast<std::uint32_t>(text.size()), column, other, 0, 0, true};
  chars.set_count(static_cast<std::size_t>(out - first) - 1);
}

void decode_line(Encoding encoding, std::string_view text, std::size_t skip, LineChars& chars,
                 std::size_t tail = SIZE_MAX) {
  if (skip == 0 && tail >= text.size()) {
    decode_chars<true>(encoding, text, skip, chars, tail);
  } else {
    decode_chars<false>(encoding, text, skip, chars, tail);
  }
}

// Walks the characters of a decoded line.
class Walk {
 public:
  explicit Walk(const LineChars& chars)
      : first_(chars.begin()), at_(first_ - 1), last_(first_ + chars.count()) {}

  bool done() const { return at_ + 1 >= last_; }
  // Reads the next character.
  void next() { ++at_; }
  bool space() const { return at_->space; }
  bool box() const { return (at_->arms & kBoxChar) != 0; }
  std::uint8_t arms() const { return at_->arms; }
  unsigned char byte() const { return at_->byte; }  // the byte of a one-byte character, else 0
  // Tells whether the character is a | that follows a \ (Markdown's escape).
  bool escaped_bar() const { return at_->byte == '|' && at_ > first_ && at_[-1].byte == '\\'; }
  std::uint32_t offset() const { return at_->offset; }
  std::uint32_t end_offset() const { return at_[1].offset; }
  std::uint32_t column() const { return at_->column; }
  std::uint32_t other_column() const { return at_->other_column; }
  std::uint32_t next_column() const { return at_[1].column; }
  std::uint32_t next_other_column() const { return at_[1].other_column; }
  // Returns the index of the character in the line's characters.
  std::size_t index() const { return static_cast<std::size_t>(at_ - first_); }

 private:
  const LineChar* first_;
  const LineChar* at_;
  const LineChar* last_;  // the entry of the line's end
};

// Returns the index past the end of a rule drawn across some cells of a
// content line in ASCII style that starts at chars[i], a +: runs of two - or
// = or more between +, with a space, a | or the line's edge on both sides
// (| greetings +-------+). 0 when none starts there.
std::size_t ascii_cut_end(const LineChars& line_chars, std::size_t i) {
  const LineChar* const chars = line_chars.begin();
  const std::size_t count = line_chars.count();
  const auto edge = [&](std::size_t k) {
    return k >= count || chars[k].space || chars[k].byte == '|';
  };
  // Text right before the rule is a cell's that a span's label leaves
  // (|A +----+, |M+----+), when the rule runs on to a bar or the line's end.
  const bool after_text = i > 0 && !edge(i - 1);
  std::size_t end = 0;
  bool long_run = false;
  // A run of two or more keeps its first and last character, of one byte;
  // a run of one, a narrow column's (+-+-----+), counts beside a longer one.
  while (i + 2 < count && chars[i].byte == '+') {
    if (chars[i + 1].byte != '-' && chars[i + 1].byte != '=') {
      // A span's label drawn on the rule between two + (|  +F+----+): text
      // with no - = or | up to the next +.
      std::size_t k = i + 1;
      bool text = false;
      while (k < count && chars[k].byte != '+' && chars[k].byte != '|' && chars[k].byte != '-' &&
             chars[k].byte != '=') {
        text |= !chars[k].space;
        ++k;
      }
      if (!text || k >= count || chars[k].byte != '+') break;
      i = k;
      end = i + 1;
      continue;
    }
    if (i + 3 < count && chars[i + 2].byte == chars[i + 1].byte && chars[i + 3].byte == '+') {
      i += 3;
      long_run = true;
    } else if (chars[i + 2].byte == '+') {
      i += 2;
    } else {
      break;
    }
    end = i + 1;
  }
  if (end == 0 || !long_run || !edge(end)) return 0;
  if (after_text && end < count && chars[end].byte != '|') return 0;
  return end;
}

// Takes the junctions of a rule. A bar in Unicode style, or a | in a rule
// with a +, with no horizontal line on either side (the outer frame of a table drawn inside
// another, or a column that a row spans across) stands outside the rule's reach.
void read_rule(const LineChars& line_chars, bool unicode, GridLine& line) {
  const LineChar* const chars = line_chars.begin();
  const std::size_t count = line_chars.count();
  auto horizontal = [&](std::size_t i) {
    if (i >= count || chars[i].space) return false;
    if (unicode) return (chars[i].arms & kHorizontal) != 0;
    const unsigned char b = chars[i].byte;
    return b == '-' || b == '=' || b == '~' || b == '+' || b == ':';
  };
  bool up = false;
  bool down = false;
  bool reached = false;
  std::uint32_t reach_end = 0;  // the column after the last character of the reach so far
  std::size_t plus = 0;         // ASCII: the + among its characters
  // In ASCII style a | stands alone only in a rule drawn with + (+----+  |),
  // not in Markdown's (| --- | --- |).
  bool crossed = false;
  for (std::size_t i = 0; i < count && !unicode && !crossed; ++i)
    crossed = !chars[i].space && chars[i].byte == '+';
  bool naming = false;  // a run of text in the border is in hand
  for (std::size_t i = 0; i < count; ++i) {
    const LineChar& c = chars[i];
    // In ASCII style a . pads a rule out beside the table (....+---+....).
    if (c.space || (!unicode && c.byte == '.')) continue;
    const bool box = (c.arms & kBoxChar) != 0;
    plus += c.byte == '+' ? 1 : 0;
    if (unicode && !box) {  // a title in the border
      reach_end = chars[i + 1].column;
      if (!naming) line.names.push_back(GridPiece{c.offset, c.offset, c.column, c.other_column});
      naming = true;
      line.names.back().end = chars[i + 1].offset;
      continue;
    }
    naming = false;
    const bool junction = unicode ? (c.arms & kVertical) != 0 : c.byte == '+' || c.byte == '|';
    if ((unicode || (crossed && c.byte == '|')) && junction && !horizontal(i) &&
        !(i > 0 && horizontal(i - 1)) && !horizontal(i + 1)) {
      // A bar that stands alone: a junction, outside the rule's reach.
      line.marks.push_back(c.column);
      line.other_marks.push_back(c.other_column);
      if (!reached) {
        line.outer_left = c.column;
        line.other_outer_left = c.other_column;
      } else if (line.outer_right == kNoColumn) {
        line.outer_right = c.column;
        line.other_outer_right = c.other_column;
      }
      continue;
    }
    if (reached && line.outer_right != kNoColumn) {
      // The reach goes on past a bar that stands alone: that bar is inside it.
      line.outer_right = line.other_outer_right = kNoColumn;
    }
    if ((unicode || crossed) && reached && line.split_left == kNoColumn &&
        c.column >= reach_end + 2) {
      // Two columns or more of spaces: the rules of two tables side by side,
      // or a rule that leaves out the cells of a row span (+---+   +---+).
      // Markdown's rules (|   ---   |) are padded so and have no gaps.
      line.split_left = line.reach_last;
      line.other_split_left = line.other_reach_last;
      line.split_right = c.column;
      line.other_split_right = c.other_column;
    }
    reach_end = chars[i + 1].column;
    if (!reached) {
      line.reach_first = c.column;
      line.other_reach_first = c.other_column;
      reached = true;
    }
    line.reach_last = c.column;
    line.other_reach_last = c.other_column;
    if (!junction) continue;
    line.marks.push_back(c.column);
    line.other_marks.push_back(c.other_column);
    up |= (c.arms & kArmUp) != 0;
    down |= (c.arms & kArmDown) != 0;
  }
  line.kind = GridLineKind::rule;
  line.unicode = unicode;
  line.pipe = !unicode && plus == 0;
  line.top = unicode && !up;
  line.bottom = unicode && !down;
}

// Tells whether a character, the entry of the next one after it, may be a
// corner or junction of a rule drawn with other characters than + and |
// alone: one ASCII mark of +|.'*#@%&^$!?;:/\ or the letter x or X, drawn as
// a crossing (terminal-table's x=====x; no other letter, no digit, quote or
// bracket), or any character beyond ASCII that is neither a space nor a
// box-drawing character (an emoji, a dingbat) nor a full-width - or =.
bool corner(const LineChar& c, const LineChar& next) {
  if (c.space || (c.arms & kBoxChar) != 0) return false;
  // An entry of several bytes is a character beyond ASCII (＋ and ｜ with
  // their marks), or a run of ASCII text (which has its first byte).
  if (next.offset > c.offset + 1) return c.byte == 0 || c.byte == '+' || c.byte == '|';
  return c.byte != 0 && std::strchr("+|.'*#@%&^$!?;:/\\xX", c.byte) != nullptr;
}

// Makes a line a rule reaching from its character first to last.
void mark_rule(GridLine& line, const LineChar& first, const LineChar& last) {
  line.kind = GridLineKind::rule;
  line.reach_first = first.column;
  line.other_reach_first = first.other_column;
  line.reach_last = last.column;
  line.other_reach_last = last.other_column;
}

// Reads a rule drawn with other characters at its corners and junctions than
// + and | alone (.-----.-----. over '-----'-----', tabled's rounded ASCII;
// /=====\ over \=====|=====/; any symbol, as Go's tablewriter lets one
// choose: ✿~~~~❀~~~~✿): runs of one of - = ~ three columns wide or more
// (three of them, or two full-width), with one corner character before
// each, one after the last, and no space between.
// The corners are its junctions; false when the line is no such rule.
bool read_corner_rule(const LineChars& line_chars, GridLine& line) {
  const LineChar* const chars = line_chars.begin();
  const std::size_t count = line_chars.count();
  std::size_t i = 0;
  while (i < count && chars[i].space) ++i;
  std::size_t last = count;
  while (last > i && chars[last - 1].space) --last;
  if (last - i < 3 || !corner(chars[i], chars[i + 1])) return false;
  const std::size_t first = i;
  for (++i; i < last;) {
    const unsigned char dash = chars[i].byte;
    if (dash != '-' && dash != '=' && dash != '~') return false;
    // A run of one byte is its first and last character (decode_line()).
    const std::size_t run_end = i + 1 < last && chars[i + 1].byte == dash ? i + 2 : i + 1;
    if (chars[run_end].column - chars[i].column < 3 || run_end >= last ||
        !corner(chars[run_end], chars[run_end + 1]))
      return false;
    i = run_end + 1;
  }
  for (i = first; i < last; ++i) {
    const unsigned char b = chars[i].byte;
    if (b == '-' || b == '=' || b == '~') continue;
    line.marks.push_back(chars[i].column);
    line.other_marks.push_back(chars[i].other_column);
  }
  mark_rule(line, chars[first], chars[last - 1]);
  return true;
}

// Tells whether every run of characters in a line of box-drawing characters
// that are not box-drawing characters stands between two horizontal lines: a
// title in a border (┌──【実績】──┬).
bool only_titles(const LineChars& line_chars) {
  bool in_title = false;
  bool line_before = false;  // the last box-drawing character has a right arm
  for (Walk w(line_chars); !w.done();) {
    w.next();
    if (w.space()) continue;
    if (!w.box()) {
      if (!in_title && !line_before) return false;
      in_title = true;
      continue;
    }
    if (in_title && (w.arms() & kArmLeft) == 0) return false;
    in_title = false;
    line_before = (w.arms() & kArmRight) != 0;
  }
  return !in_title;
}

// What a line holds, for the test of a rule.
struct Holds {
  bool unicode = false;         // a box-drawing character
  bool other = false;           // a character that is neither a space nor a box-drawing character
  bool horizontal = false;      // a box-drawing character with a horizontal arm
  bool vertical = false;        // ... with a vertical arm
  bool ascii_other = false;     // a character that no ASCII rule holds
  bool dash = false;            // - = or ~
  bool ascii_junction = false;  // + or |
  bool pipe = false;            // |

  // Notes a character that is not a space.
  void note(const Walk& w) {
    if (w.box()) {
      unicode = true;
      horizontal |= (w.arms() & kHorizontal) != 0;
      vertical |= (w.arms() & kVertical) != 0;
      return;
    }
    other = true;
    const unsigned char b = w.byte();
    if (b == '-' || b == '=' || b == '~') {
      dash = true;
    } else if (b == '+' || b == '|') {
      ascii_junction = true;
      pipe |= b == '|';
    } else if (b != ':' && b != '.') {
      ascii_other = true;
    }
  }
  bool rule() const {
    return unicode ? !other && horizontal && vertical : !ascii_other && dash && ascii_junction;
  }
  // Tells whether the line may be a rule with a title in its border.
  bool titled_rule() const { return unicode && other && horizontal && vertical; }
};

// Cuts a line in Unicode style down to the rule it starts with when text
// follows right after the rule's last character, a junction with no arm to
// the right: the quotes and code that close a string literal around a table
// (╚═══╩═══╝""".strip()). A space between (├───┤ text) leaves the line whole,
// the text of a cell. False, and the line as it was, for any other line.
bool cut_to_rule(LineChars& line_chars) {
  const LineChar* const chars = line_chars.begin();
  const std::size_t count = line_chars.count();
  std::size_t end = 0;  // past the line's last box-drawing character
  for (std::size_t i = 0; i < count; ++i)
    if ((chars[i].arms & kBoxChar) != 0) end = i + 1;
  if (end == 0 || end == count || chars[end].space) return false;
  const std::uint8_t arms = chars[end - 1].arms;
  if ((arms & kVertical) == 0 || (arms & kArmRight) != 0) return false;
  line_chars.set_count(end);
  Holds holds;
  for (Walk w(line_chars); !w.done();) {
    w.next();
    if (!w.space()) holds.note(w);
  }
  if (holds.rule()) return true;
  line_chars.set_count(count);
  return false;
}

// One separator of a content line, while the line is cut.
struct Separator {
  std::uint32_t begin;  // byte offsets in the line
  std::uint32_t end;
  std::uint32_t column;  // display column
  std::uint32_t other_column;
  bool right_arm;  // ├ └ ┣ ...: it may start a branch
  bool left_arm;
};

// One piece of a content line, while the line is cut.
struct RawPiece {
  std::uint32_t begin = 0;   // byte offsets of its first and past its last character
  std::uint32_t end = 0;     // that is not a space
  std::uint32_t column = 0;  // display column of its first such character
  std::uint32_t other_column = 0;
  bool started = false;  // it holds a character other than a space
  bool starts_with_box = false;
  bool branch = false;     // it starts with a box-drawing character and goes on with text
  bool horizontal = true;  // every box-drawing character in it has a horizontal arm
};

// Cuts a line that holds a branch at its separators, as read_content() does:
// false when it is a tree's line, whose last piece is a branch and no piece
// before it holds text. A branch anywhere else is the text of a cell, and the
// separator it grows out of (├── in "│ a │ ├── b │") is its first character
// rather than a separator.
bool read_branches(const LineChars& line_chars, bool unicode, GridLine& line) {
  // Lines with branches are few: their working space is their own.
  std::vector<Separator> separators;
  std::vector<RawPiece> raw(1);
  for (Walk w(line_chars); !w.done();) {
    w.next();
    if (w.space()) continue;
    const bool separator =
        unicode ? (w.arms() & kVertical) != 0 : w.byte() == '|' && !w.escaped_bar();
    if (separator) {
      separators.push_back({w.offset(), w.end_offset(), w.column(), w.other_column(),
                            (w.arms() & kArmRight) != 0, (w.arms() & kArmLeft) != 0});
      raw.emplace_back();
      continue;
    }
    RawPiece& piece = raw.back();
    if (!piece.started) {
      piece.started = true;
      piece.starts_with_box = w.box();
      piece.begin = w.offset();
      piece.column = w.column();
      piece.other_column = w.other_column();
    } else if (piece.starts_with_box && !w.box()) {
      piece.branch = true;
    }
    piece.horizontal &= !w.box() || (w.arms() & kHorizontal) != 0;
    piece.end = w.end_offset();
  }
  if (separators.empty()) return false;
  auto has_text = [](const RawPiece& piece) {
    return piece.started && (!piece.starts_with_box || piece.branch);
  };
  std::size_t text_before = 0;  // pieces with text before the first branch
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i].branch) {
      if (i + 1 == raw.size() && text_before == 0) {
        line.tree = true;
        return false;
      }
      break;
    }
    text_before += has_text(raw[i]) ? 1 : 0;
  }
  for (std::size_t i = 0; i < raw.size(); ++i) {
    RawPiece piece = raw[i];
    // A separator that grows into the branch after it joins the pieces on
    // both sides into one, which starts at the first character that is not a
    // space.
    while (i + 1 < raw.size() && raw[i + 1].branch && separators[i].right_arm &&
           separators[i].end == raw[i + 1].begin) {
      if (!piece.started) {
        piece.begin = separators[i].begin;
        piece.column = separators[i].column;
        piece.other_column = separators[i].other_column;
      }
      piece.end = raw[i + 1].end;
      piece.started = true;
      piece.starts_with_box = false;
      ++i;
    }
    if (i < separators.size()) {
      line.marks.push_back(separators[i].column);
      line.other_marks.push_back(separators[i].other_column);
    }
    const bool joined =
        (i > 0 && separators[i - 1].right_arm) || (i < separators.size() && separators[i].left_arm);
    if (has_text(piece)) {
      line.pieces.push_back(GridPiece{piece.begin, piece.end, piece.column, piece.other_column});
    } else if (piece.started && piece.horizontal && joined) {
      line.pieces.push_back(GridPiece{0, 0, piece.column, piece.other_column, true});
    } else {
      line.pieces.push_back(GridPiece{});
    }
  }
  return true;
}

// Cuts a line at its separators, in Unicode style or not; false when it has
// no separator or is a tree's line (see read_branches(), which reads every
// line that holds a branch).
// In ASCII style the separator is bar: | or, in tabled's dots style, :.
bool read_content(const LineChars& line_chars, bool unicode, unsigned char bar, GridLine& line) {
  line.tree = false;
  bool started = false;  // the piece has a character other than a space
  bool starts_with_box = false;
  bool horizontal = true;  // its box-drawing characters all have horizontal arms
  bool right_arm = false;  // the separator before it has a right arm
  GridPiece piece;
  std::size_t cut_end = 0;  // ASCII: past the rule across cells in hand (+-----+)
  bool has_bar = false;     // a separator that is no + of such a rule
  // Ends the piece at a separator with a left arm or not (the line's end).
  auto end_piece = [&](bool left_arm) {
    if (started && starts_with_box && horizontal && (right_arm || left_arm)) {
      piece = GridPiece{0, 0, piece.column, piece.other_column, true};
    } else if (!started || starts_with_box) {
      piece = GridPiece{};
    }
    line.pieces.push_back(piece);
    piece = GridPiece{};
    started = false;
    starts_with_box = false;
    horizontal = true;
  };
  for (Walk w(line_chars); !w.done();) {
    w.next();
    if (w.space()) continue;
    if (!unicode && w.byte() == '+' && w.index() >= cut_end)
      cut_end = ascii_cut_end(line_chars, w.index());
    if (w.index() < cut_end) {
      // A rule drawn across cells in ASCII style: its + are separators, its
      // runs of - or = rules across their cells, as ├──┤ in Unicode style.
      if (w.byte() == '+') {
        end_piece(started && starts_with_box);  // after a run of the rule
        right_arm = w.index() + 1 < cut_end;
        line.marks.push_back(w.column());
        line.other_marks.push_back(w.other_column());
        continue;
      }
      if (w.byte() == '-' || w.byte() == '=') {
        if (!started) {
          started = true;
          starts_with_box = true;
          piece.column = w.column();
          piece.other_column = w.other_column();
        }
        continue;
      }
      // A label between two + of the rule: text of its cell, read below.
    }
    const bool separator =
        unicode ? (w.arms() & kVertical) != 0 : w.byte() == bar && !w.escaped_bar();
    if (separator) {
      end_piece((w.arms() & kArmLeft) != 0);
      right_arm = (w.arms() & kArmRight) != 0;
      line.marks.push_back(w.column());
      line.other_marks.push_back(w.other_column());
      has_bar = true;
      continue;
    }
    horizontal &= (w.arms() & kHorizontal) != 0;
    if (!started) {
      started = true;
      starts_with_box = w.box();
      piece.begin = w.offset();
      piece.column = w.column();
      piece.other_column = w.other_column();
    } else if (starts_with_box && !w.box()) {
      // A branch, which few lines hold: read again from the start.
      line.marks.clear();
      line.other_marks.clear();
      line.pieces.clear();
      return read_branches(line_chars, unicode, line);
    }
    piece.end = w.end_offset();
  }
  end_piece(false);
  // A rule with a note after it (+---+---+ note) is no content line.
  return has_bar;
}

// Reads a content line straight from its bytes, when it is one of two kinds
// that are no rule whatever their text, and whose pieces are what
// read_content() cuts from its characters, the text between the bars:
//   kPipes false: in Unicode style, its first character past the spaces a bar
//                 and its box-drawing characters all bars without a horizontal
//                 arm (│ ┃ ║ ┆ ...);
//   kPipes true:  in ASCII style, its first character past the spaces a |
//                 that no - = or ~ follows (no corner rule), with no + and a
//                 character that no ASCII rule holds, nor any full-width
//                 form of + - = | (which decode_line() reads as those).
// False, with line as it was, for any other line.
template <bool kPipes>
bool read_bar_line(Encoding encoding, std::string_view text, GridLine& line) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = begin + text.size();
  const unsigned char* p = begin;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  const bool utf8 = encoding == Encoding::utf8;
  if constexpr (kPipes) {
    if (p == end || *p != '|' || (end - p >= 2 && (p[1] == '-' || p[1] == '=' || p[1] == '~')))
      return false;
  } else {
    // The first bytes of a box-drawing character: E2 94 or E2 95, 84 9F to 84 BE.
    if (end - p < 2 || *p != (utf8 ? 0xE2 : 0x84) ||
        !(utf8 ? p[1] == 0x94 || p[1] == 0x95 : p[1] >= 0x9F && p[1] <= 0xBE))
      return false;
  }
  constexpr std::uint8_t kBar = kVertical | kBoxChar;
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  // The lowest byte of a word that is 0 has its high bit set here.
  const auto zero_bytes = [](std::uint64_t word) { return (word - kOnes) & ~word & kHighs; };
  std::uint32_t column = 0;
  std::uint32_t other = 0;
  GridPiece piece;
  bool started = false;
  bool ascii_other = false;               // kPipes: a character that no ASCII rule holds
  const unsigned char* wide_end = begin;  // past the last character of several bytes
  auto offset_of = [begin](const unsigned char* at) {
    return static_cast<std::uint32_t>(at - begin);
  };
  auto give_up = [&line] {
    line.marks.clear();
    line.other_marks.clear();
    line.pieces.clear();
    return false;
  };
  // The last blanks two columns wide or more after text of the piece (0 for
  // none): the piece holds a wide blank once text follows them. Checked at
  // the next such blanks and where the piece ends, not at every word.
  std::uint32_t wide_at = 0;
  auto note_wide_blank = [&](const unsigned char* at) {
    piece.wide_blank |= wide_at != 0 && wide_at < piece.end;
    wide_at = offset_of(at);
  };
  auto end_piece = [&] {
    piece.wide_blank |= wide_at != 0 && wide_at < piece.end;
    line.pieces.push_back(started ? piece : GridPiece{});
    piece = GridPiece{};
    piece.wide_blank = false;
    started = false;
    wide_at = 0;
  };
  piece.wide_blank = false;
  for (p = begin; p < end;) {
    const unsigned char b = *p;
    if (b == ' ' || b == '\t') {
      // The padding of cells: eight spaces at a time, and where a word of
      // eight bytes starts with fewer, those at once.
      const unsigned char* q = p;
      for (;;) {
        for (std::uint64_t word; end - q >= 8;) {
          std::memcpy(&word, q, 8);
          const std::uint64_t other_bytes = word ^ (kOnes * ' ');
          const std::uint32_t n = other_bytes == 0 ? 8 : leading_bytes(other_bytes);
          q += n;
          column += n;
          other += n;
          if (n < 8) break;
        }
        if (q == end || (*q != ' ' && *q != '\t')) break;
        if (*q == '\t') {
          column = next_tab_stop(column);
          other = next_tab_stop(other);
        } else {
          ++column;
          ++other;
        }
        ++q;
      }
      if (started && (q - p >= 2 || b == '\t')) note_wide_blank(p);
      p = q;
      continue;
    }
    if (b < 0x80) {
      if constexpr (kPipes) {
        if (b == '+') return give_up();
        // A | right after a \ (not a code page 932 trail byte) is text.
        if (b == '|' && !(p > begin && p[-1] == '\\' && p != wide_end)) {
          end_piece();
          line.marks.push_back(column);
          line.other_marks.push_back(other);
          ++column;
          ++other;
          ++p;
          continue;
        }
      }
      // Text up to the next space, tab or byte beyond ASCII (with pipes: or
      // | or +), a column a byte.
      const unsigned char* q = p + 1;
      for (std::uint64_t word; end - q >= 8;) {
        std::memcpy(&word, q, 8);
        std::uint64_t stops =
            (word & kHighs) | zero_bytes(word ^ (kOnes * ' ')) | zero_bytes(word ^ (kOnes * '\t'));
        if constexpr (kPipes)
          stops |= zero_bytes(word ^ (kOnes * '|')) | zero_bytes(word ^ (kOnes * '+'));
        if (stops != 0) {
          q += leading_bytes(stops);
          break;
        }
        q += 8;
      }
      while (q < end && *q < 0x80 && *q != ' ' && *q != '\t' &&
             !(kPipes && (*q == '|' || *q == '+')))
        ++q;
      if constexpr (kPipes) {
        // As Holds notes the characters of decode_line(): any text byte but
        // a . (a rule's padding) is one that no rule holds.
        for (const unsigned char* r = p; r < q && !ascii_other; ++r) {
          const AsciiRole role = kAsciiRoles[*r];
          if (role == AsciiRole::alone) {
            ascii_other = *r != ':';
          } else if (role == AsciiRole::text) {
            ascii_other = *r != '.';
          }
        }
      }
      if (!started) {
        started = true;
        piece.begin = offset_of(p);
        piece.column = column;
        piece.other_column = other;
      }
      const auto n = static_cast<std::uint32_t>(q - p);
      column += n;
      other += n;
      piece.end = offset_of(q);
      p = q;
      continue;
    }
    GridChar c;
    if (utf8 && b == 0xE2 && end - p >= 3 && (p[1] == 0x94 || p[1] == 0x95) &&
        (p[2] & 0xC0) == 0x80) {
      c = {3, 1, 2,
           static_cast<std::uint8_t>(kArms[(p[1] - 0x94u) * 64 + (p[2] - 0x80u)] | kBoxChar)};
    } else {
      c = grid_char(encoding, p, end);
      if (kPipes && c.size > 1 && fullwidth_mark(encoding, p, end) != 0) return give_up();
    }
    if ((c.arms & kBoxChar) != 0) {
      if (kPipes || c.arms != kBar) return give_up();
      end_piece();
      line.marks.push_back(column);
      line.other_marks.push_back(other);
    } else if (!(utf8 ? c.size == 3 && b == 0xE3 && p[1] == 0x80 && p[2] == 0x80
                      : c.size == 2 && b == 0x81 && p[1] == 0x40)) {
      // Not U+3000, the ideographic space.
      ascii_other = true;
      if (!started) {
        started = true;
        piece.begin = offset_of(p);
        piece.column = column;
        piece.other_column = other;
      }
      piece.end = offset_of(p + c.size);
    } else if (started) {
      note_wide_blank(p);
    }
    column += c.width;
    other += c.other_width;
    p += c.size;
    wide_end = p;
  }
  // No bar: the bytes of a box-drawing character cut short.
  if (line.marks.empty() || (kPipes && !ascii_other)) return give_up();
  end_piece();
  line.kind = GridLineKind::content;
  return true;
}

// Returns the entries of a line's first and past its last character that is
// no space (the two equal when the line is blank).
std::pair<std::size_t, std::size_t> text_bounds(const LineChars& line_chars) {
  const LineChar* const chars = line_chars.begin();
  std::size_t first = 0;
  std::size_t last = line_chars.count();
  while (first < last && chars[first].space) ++first;
  while (last > first && chars[last - 1].space) --last;
  return {first, last};
}

// Reads a line of tabled's dots style, whose first and last characters are :
// (see lines.h): a rule of runs of . between single :, or a content line cut
// at its : (a : in a cell's text too, which the reader then sees as a bar out
// of line with the others); false when it is neither.
bool read_colon_line(std::string_view text, const LineChars& line_chars, GridLine& line) {
  const LineChar* const chars = line_chars.begin();
  auto [first, last] = text_bounds(line_chars);
  if (last - first < 2 || chars[first].byte != ':' || chars[last - 1].byte != ':') return false;
  // A rule: each entry between the : a run of dots alone, no space, three dots somewhere.
  bool rule = true;
  bool three = false;
  for (std::size_t i = first; i < last && rule; ++i) {
    if (chars[i].byte == ':') {
      rule = i + 1 == last || chars[i + 1].byte != ':';
      continue;
    }
    const std::string_view run =
        text.substr(chars[i].offset, chars[i + 1].offset - chars[i].offset);
    rule = !chars[i].space && run.find_first_not_of('.') == std::string_view::npos &&
           chars[i + 1].byte == ':';
    three |= run.size() >= 3;
  }
  line.colons = true;
  if (rule && three) {
    for (std::size_t i = first; i < last; ++i) {
      if (chars[i].byte != ':') continue;
      line.marks.push_back(chars[i].column);
      line.other_marks.push_back(chars[i].other_column);
    }
    mark_rule(line, chars[first], chars[last - 1]);
    return true;
  }
  if (!read_content(line_chars, false, ':', line)) {
    line.colons = false;
    return false;
  }
  line.kind = GridLineKind::content;
  return true;
}

// Reads a rule in ASCII style whose segments between + hold the names of
// its columns (+-name-+--designed_by---+invented_year+): from a + to a +,
// each segment - around a text or a text alone, with no | in the line, a -
// in one segment and text in one. The + are its junctions; false when the
// line is no such rule.
bool read_named_rule(const LineChars& line_chars, GridLine& line) {
  const LineChar* const chars = line_chars.begin();
  auto [first, last] = text_bounds(line_chars);
  if (last - first < 3 || chars[first].byte != '+' || chars[last - 1].byte != '+') return false;
  bool dash = false;
  bool text = false;
  std::size_t junctions = 0;
  // Each segment: dashes, then text, then dashes, any of them missing but not all.
  enum { lead, in_text, trail } part = lead;
  bool empty_segment = false;
  for (std::size_t i = first; i < last; ++i) {
    const LineChar& c = chars[i];
    if (c.byte == '|' || (c.arms & kBoxChar) != 0) return false;
    if (c.byte == '+') {
      if (empty_segment) return false;
      ++junctions;
      part = lead;
      empty_segment = i + 1 < last;
      continue;
    }
    empty_segment = false;
    if (c.byte == '-') {
      dash = true;
      if (part == in_text) part = trail;
      continue;
    }
    if (c.space && part != in_text) return false;  // spaces only inside a name
    if (part == trail) return false;
    if (!c.space) {
      if (part == lead)
        line.names.push_back(GridPiece{c.offset, c.offset, c.column, c.other_column});
      line.names.back().end = chars[i + 1].offset;
      text = true;
    }
    part = in_text;
  }
  if (!dash || !text || junctions < 3) {
    line.names.clear();
    return false;
  }
  for (std::size_t i = first; i < last; ++i) {
    if (chars[i].byte != '+') continue;
    line.marks.push_back(chars[i].column);
    line.other_marks.push_back(chars[i].other_column);
  }
  mark_rule(line, chars[first], chars[last - 1]);
  line.named_only = true;
  return true;
}

// Tells whether a line holds a full-width form of + - = or | (fullwidth_mark())
// by its bytes: in code page 932 a pair from 0x81 that may start in the middle
// of a character, which makes the answer yes where it should be no, never the
// other way round.
bool may_hold_fullwidth_mark(Encoding encoding, std::string_view text) {
  const char lead = encoding == Encoding::utf8 ? '\xEF' : '\x81';
  const auto* const end = reinterpret_cast<const unsigned char*>(text.data() + text.size());
  for (const auto* p = reinterpret_cast<const unsigned char*>(text.data());
       (p = static_cast<const unsigned char*>(
            std::memchr(p, lead, static_cast<std::size_t>(end - p))));
       ++p)
    if (fullwidth_mark(encoding, p, end) != 0) return true;
  return false;
}

// Tells whether a line may be anything but prose: it holds the first byte of
// a box-drawing character (0x84 in code page 932, E2 in UTF-8), a | or a +,
// a full-width form of one of + - = |, or three of - = ~ in a row (a rule
// with other corners, read_corner_rule()). Most lines hold none of these and
// are passed at memchr's speed.
bool may_be_in_a_table(Encoding encoding, std::string_view text) {
  const char lead = encoding == Encoding::cp932 ? '\x84' : '\xE2';
  for (const char c : {lead, '|', '+'})
    if (std::memchr(text.data(), c, text.size()) != nullptr) return true;
  if (may_hold_fullwidth_mark(encoding, text)) return true;
  const char* const end = text.data() + text.size();
  for (const char c : {'-', '=', '~'}) {
    for (const char* p = text.data();
         (p = static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p))));) {
      if (end - p < 3) break;
      if (p[1] == c && p[2] == c) return true;
      p += p[1] == c ? 2 : 1;
    }
  }
  // A line of tabled's dots style starts with a :.
  const std::size_t start = text.find_first_not_of(" \t");
  return start != std::string_view::npos && text[start] == ':';
}

// Finds a line drawn inside a string literal, as tests write tables: spaces,
// a ", the line, an optional \n (or \r\n) and a " that is not escaped, then
// any of , ; ) + \ and spaces. Sets skip to the first byte inside the quotes
// and tail to the first byte after the line; false for any other line.
bool string_literal(std::string_view text, std::size_t& skip, std::size_t& tail) {
  std::size_t open = 0;
  while (open < text.size() && (text[open] == ' ' || text[open] == '\t')) ++open;
  if (open == text.size() || text[open] != '"') return false;
  std::size_t close = text.find_last_not_of(" \t,;)+\\");
  if (close == std::string_view::npos || close <= open || text[close] != '"') return false;
  const std::string_view inside = text.substr(open + 1, close - open - 1);
  std::size_t size = inside.size();
  // An odd number of \ before the closing " escapes it.
  std::size_t backslashes = 0;
  while (backslashes < size && inside[size - 1 - backslashes] == '\\') ++backslashes;
  if (backslashes % 2 == 1) return false;
  if (inside.ends_with("\\n")) size -= 2;
  if (inside.substr(0, size).ends_with("\\r")) size -= 2;
  if (size == 0) return false;
  skip = open + 1;
  tail = open + 1 + size;
  return true;
}

// Tells whether text[at] starts a box-drawing character.
bool box_at(Encoding encoding, std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return false;
  const unsigned char b = static_cast<unsigned char>(text[at]);
  return encoding == Encoding::utf8
             ? b == 0xE2 && (text[at + 1] == '\x94' || text[at + 1] == '\x95')
             : b == 0x84 && static_cast<unsigned char>(text[at + 1]) >= 0x9F;
}

// Finds the end of one comment mark that starts at text[i]: // (or more /,
// with Rust's and Doxygen's ! and < after them: //! ///< //!<), -- (or more,
// Haddock's --|), #, ;, *, ', >, %, ! (each repeated or not, #' of roxygen,
// #: of Sphinx's attribute comments),
// :: and REM of batch files (@REM, any case). Returns i for none.
std::size_t mark_end(std::string_view text, std::size_t i) {
  const std::size_t n = text.size();
  const char mark = text[i];
  std::size_t j = i;
  if (mark == '/' || mark == '-') {
    while (j < n && text[j] == mark) ++j;
    if (j - i < 2) return i;
    if (mark == '/' && j < n && text[j] == '!') ++j;
    if (mark == '/' && j < n && text[j] == '<') ++j;
    if (mark == '-' && j - i == 2 && j < n && text[j] == '|') ++j;
  } else if (mark == ':') {
    if (text.substr(i, 2) == "::") j = i + 2;
  } else if (mark == '@' || mark == 'R' || mark == 'r') {
    const std::size_t at = mark == '@' ? i + 1 : i;
    if (at + 3 <= n && (text[at] | 0x20) == 'r' && (text[at + 1] | 0x20) == 'e' &&
        (text[at + 2] | 0x20) == 'm')
      j = at + 3;
  } else if (std::strchr("#;*'>%!", mark) != nullptr && mark != '\0') {
    while (j < n && text[j] == mark) ++j;
    if (mark == '#' && j < n && (text[j] == '\'' || text[j] == ':')) ++j;
  }
  return j;
}

// Finds a comment or quote mark at the start of a line: spaces, then one of
// mark_end()'s marks, then a space or a box-drawing character. A mark quoted
// again behind spaces (> > or > >> of a reply to a reply, # # ) is one mark
// with them. The + or - that a line of a diff starts with is a mark where a
// | or a box-drawing character (or, after +, a + or a comment mark) follows it
// right away: no table's line starts so. A => or > after the mark and
// spaces, then a space or a box-drawing character, is part of it.
LeadingMark find_mark(Encoding encoding, std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  std::uint32_t column = 0;
  if (n >= 2 && (text[0] == '+' || text[0] == '-')) {
    const char next = text[1];
    const bool diff =
        next == '|' || box_at(encoding, text, 1) ||
        (text[0] == '+' &&
         (next == '+' || ((next == '/' || next == '#' || next == '>') && mark_end(text, 1) > 1)));
    if (diff) {
      const LeadingMark prefix{0, 1, 0};
      i = 1;
      column = 1;
      if (next != '/' && next != '#' && next != '>') return prefix;
    } else if (text[0] == '+' && (next == ' ' || next == '\t')) {
      // An added line of a diff whose text is a comment indented in its
      // code (+     * | a |): the + counts as a space before the mark.
      std::size_t k = 1;
      while (k < n && (text[k] == ' ' || text[k] == '\t')) ++k;
      if (k < n && (text[k] == '*' || text[k] == '/' || text[k] == '#')) {
        const std::size_t end = mark_end(text, k);
        if (end > k && end < n && (text[end] == ' ' || text[end] == '\t')) {
          i = 1;
          column = 1;
        }
      }
    }
  }
  // Most lines start with none of the marks nor an ideographic space.
  for (; i < n && (text[i] == ' ' || text[i] == '\t'); ++i)
    column = text[i] == '\t' ? next_tab_stop(column) : column + 1;
  if (i == n) return {};
  switch (text[i]) {
    case '/':
    case '-':
    case '#':
    case ';':
    case '*':
    case '\'':
    case '>':
    case '%':
    case '!':
    case ':':
    case '@':
    case 'R':
    case 'r':
    case '\xE3':
    case '\x81':
      break;
    default:
      return {};
  }
  while (i < n) {
    if (text[i] == ' ' || text[i] == '\t') {
      column = text[i] == '\t' ? next_tab_stop(column) : column + 1;
      ++i;
    } else if (encoding == Encoding::utf8 && text.substr(i, 3) == "\xE3\x80\x80") {
      i += 3;
      column += 2;
    } else if (encoding == Encoding::cp932 && text.substr(i, 2) == "\x81\x40") {
      i += 2;
      column += 2;
    } else {
      break;
    }
  }
  if (i >= n) return {};
  std::size_t j = mark_end(text, i);
  if (j == i || j >= n) return {};
  const std::uint32_t begin = static_cast<std::uint32_t>(i);
  // --| then a space and text, with a bar further on, is the mark before a
  // table's first bar; Haddock's mark where the table's bar follows it (--| | a |).
  if (j == i + 3 && text[i] == '-' && text[j - 1] == '|' && text[j] == ' ') {
    const std::size_t next = text.find_first_not_of(' ', j);
    if (next != std::string_view::npos && text[next] != '|' &&
        text.find('|', next) != std::string_view::npos)
      return {begin, static_cast<std::uint32_t>(j - 1), column};
  }
  if (text[j] != ' ' && text[j] != '\t') {
    // A mark run into the first bar (#| a |) or into the first junction of a
    // rule (#+---+, not --+---+: dashes that may be the rule's own).
    const bool bar = text[i] != '-' &&
                     (text[j] == '|' ||
                      (text[j] == '+' && j + 1 < n && (text[j + 1] == '-' || text[j + 1] == '=')));
    return bar || box_at(encoding, text, j)
               ? LeadingMark{begin, static_cast<std::uint32_t>(j), column}
               : LeadingMark{};
  }
  // The same mark again after spaces, then a space or a box-drawing character.
  const char mark = text[i];
  for (std::size_t k = j; k < n;) {
    while (k < n && (text[k] == ' ' || text[k] == '\t')) ++k;
    if (k >= n || text[k] != mark) break;
    const std::size_t again = mark_end(text, k);
    if (again == k || again >= n ||
        (text[again] != ' ' && text[again] != '\t' && !box_at(encoding, text, again)))
      break;
    j = again;
    k = again;
  }
  // A shell's mark of output after the comment mark (# => of Nushell's
  // examples, # > ): part of the mark, so that a table whose first line alone
  // carries it lines up with the lines below.
  std::size_t k = j;
  while (k < n && (text[k] == ' ' || text[k] == '\t')) ++k;
  if (k < n && (text[k] == '=' || text[k] == '>') && text[k] != mark) {
    const std::size_t after = text[k] == '=' ? k + 2 : k + 1;
    if (after < n && text[after - 1] == '>' &&
        (text[after] == ' ' || text[after] == '\t' || box_at(encoding, text, after)))
      j = after;
  }
  return {begin, static_cast<std::uint32_t>(j), column};
}

}  // namespace

LeadingMark leading_mark(Encoding encoding, std::string_view text) {
  return find_mark(encoding, text);
}

namespace {

// Finds the code spans of a line of a Markdown pipe table: a line whose first
// character past the spaces (and a comment mark, skip bytes) is a |, and a
// run of backticks up to the next run of as many, on the line. Keeps in spans
// the byte ranges between each such pair of runs whose bytes hold a | or a +
// or a box-drawing character (`|` or `┬` in a table of a table's parts),
// and says whether it kept any. A span's text starts with a space where it
// ends with one and only there. In code page 932 the second byte of a
// character of two is no backtick.
bool find_code_spans(Encoding encoding, std::string_view text, std::size_t skip,
                     std::vector<std::pair<std::uint32_t, std::uint32_t>>& spans) {
  spans.clear();
  std::size_t i = skip;
  const std::size_t n = text.size();
  const bool cp932 = encoding == Encoding::cp932;
  const std::string_view ideographic = cp932 ? "\x81\x40" : "\xE3\x80\x80";
  while (i < n) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
    } else if (text.substr(i).starts_with(ideographic)) {
      i += ideographic.size();
    } else {
      break;
    }
  }
  if (i == n || text[i] != '|' || text.find('`', i) == std::string_view::npos) return false;
  const auto lead = [](unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  };
  const auto run_at = [&](std::size_t at) {
    std::size_t end = at;
    while (end < n && text[end] == '`') ++end;
    return end - at;
  };
  std::size_t open = SIZE_MAX;  // where the open run ends
  std::size_t open_size = 0;
  bool special = false;  // the open span holds a | + or box-drawing character
  while (i < n) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '`') {
      const std::size_t size = run_at(i);
      if (open == SIZE_MAX) {
        open = i + size;
        open_size = size;
        special = false;
      } else if (size == open_size && (text[open] == ' ') != (text[i - 1] == ' ')) {
        // `a' | `b': quotes of the older style, a span's text would not end
        // in a space where it starts without one. The run opens anew.
        open = i + size;
        special = false;
      } else if (size == open_size) {
        if (special)
          spans.emplace_back(static_cast<std::uint32_t>(open), static_cast<std::uint32_t>(i));
        open = SIZE_MAX;
      }
      i += size;
      continue;
    }
    if (open != SIZE_MAX) {
      special |=
          b == '|' || b == '+' ||
          (cp932 ? b == 0x84 && i + 1 < n && static_cast<unsigned char>(text[i + 1]) >= 0x9F &&
                       static_cast<unsigned char>(text[i + 1]) <= 0xBE
                 : b == 0xE2 && i + 1 < n && (text[i + 1] == '\x94' || text[i + 1] == '\x95'));
    }
    i += cp932 && lead(b) && i + 1 < n ? 2 : 1;
  }
  return !spans.empty();
}

// Makes the characters inside code spans text: no separators, junctions,
// dashes nor box-drawing characters.
void take_spans_as_text(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& spans,
                        LineChars& chars) {
  LineChar* const first = chars.begin();
  std::size_t k = 0;
  for (LineChar* c = first; c < first + chars.count() && k < spans.size(); ++c) {
    while (k < spans.size() && c->offset >= spans[k].second) ++k;
    if (k == spans.size() || c->offset < spans[k].first || c->space) continue;
    c->arms = 0;
    if (c->byte != 0) c->byte = 'x';
  }
}

// The last rule read by one reader, by its bytes: a table repeats its rules
// line after line, and a line's reading depends on its bytes alone.
struct LastRule {
  Encoding encoding = Encoding::utf8;
  std::string bytes;
  GridLine line;  // its text left empty
  bool valid = false;

  bool holds(Encoding of, std::string_view line_bytes) const {
    return valid && encoding == of && bytes == line_bytes;
  }
  void keep(Encoding of, std::string_view line_bytes, const GridLine& read) {
    encoding = of;
    bytes.assign(line_bytes);
    line = read;
    line.text = {};
    valid = true;
  }
};

}  // namespace

// What a reader's classifier keeps from line to line. It lives in the reader,
// not in thread_local storage: the threads of the Windows runtime free such
// objects wrongly when they end.
struct GridLineScratch::Room {
  std::string unescaped;  // a line's bytes without escape sequences, when it has some
  LineChars chars;
  LastRule last_rule;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> code_spans;
};

GridLineScratch::GridLineScratch() : room_(std::make_unique<Room>()) {}
GridLineScratch::~GridLineScratch() = default;
GridLineScratch::GridLineScratch(GridLineScratch&&) noexcept = default;
GridLineScratch& GridLineScratch::operator=(GridLineScratch&&) noexcept = default;

void GridLineScratch::release() { *room_ = Room{}; }

bool is_plain_prose(Encoding encoding, std::string_view bytes) {
  return !may_be_in_a_table(encoding, bytes);
}

void classify_grid_line(Encoding encoding, std::string_view bytes, GridLineScratch& scratch,
                        GridLine& line) {
  line.kind = GridLineKind::prose;
  line.top = false;
  line.bottom = false;
  line.tree = false;
  line.unicode = false;
  line.pipe = false;
  line.colons = false;
  line.named_only = false;
  line.marks.clear();
  line.other_marks.clear();
  line.pieces.clear();
  line.names.clear();
  line.reach_first = line.reach_last = line.other_reach_first = line.other_reach_last = 0;
  line.outer_left = line.outer_right = line.other_outer_left = line.other_outer_right = kNoColumn;
  line.split_left = line.split_right = line.other_split_left = line.other_split_right = kNoColumn;
  GridLineScratch::Room& room = scratch.room();
  line.text = strip_escapes(bytes, room.unescaped);
  LastRule& last_rule = room.last_rule;
  const bool plain = line.text.data() == bytes.data();  // no escape sequences
  if (plain && last_rule.holds(encoding, bytes)) {
    line = last_rule.line;
    line.text = bytes;
    return;
  }
  // Prose by its bytes is prose whatever its escape sequences join (-\x1B[m--):
  // the threads cut the source at such lines.
  if (is_plain_prose(encoding, bytes) ||
      (line.text.data() != bytes.data() && is_plain_prose(encoding, line.text)))
    return;
  const std::size_t skip = find_mark(encoding, line.text).end;
  LineChars& chars = room.chars;
  std::size_t inside = 0;
  std::size_t tail = 0;
  if (skip == 0 && string_literal(line.text, inside, tail)) {
    // A rule drawn inside a string literal: the quotes and what follows them
    // count as spaces. Its content lines need no such care: text outside a
    // table's frame is no cell.
    decode_line(encoding, line.text, inside, chars, tail);
    Holds holds;
    for (Walk w(chars); !w.done();) {
      w.next();
      if (!w.space()) holds.note(w);
    }
    if (holds.rule() || (holds.titled_rule() && only_titles(chars))) {
      read_rule(chars, holds.unicode, line);
      return;
    }
  }
  // Markdown's code spans may hold | and box-drawing characters: text.
  const bool code = find_code_spans(encoding, line.text, skip, room.code_spans);
  if (skip == 0 && !code &&
      (read_bar_line<false>(encoding, line.text, line) ||
       read_bar_line<true>(encoding, line.text, line)))
    return;
  decode_line(encoding, line.text, skip, chars);
  if (code) take_spans_as_text(room.code_spans, chars);

  // What the line holds decides its style and whether it is a rule; only a
  // line that is none is cut as a content line, in its style.
  Holds holds;
  for (Walk w(chars); !w.done();) {
    w.next();
    if (!w.space()) holds.note(w);
  }
  const bool unicode = holds.unicode;
  if (holds.rule() || (holds.titled_rule() && only_titles(chars))) {
    read_rule(chars, unicode, line);
    // A rule longer than any table's keeps no memory of each thread's.
    if (plain && bytes.size() <= 4096) last_rule.keep(encoding, bytes, line);
    return;
  }
  if (unicode && holds.other && cut_to_rule(chars)) {
    read_rule(chars, unicode, line);
    return;
  }
  if (!unicode && holds.dash && read_corner_rule(chars, line)) return;
  const bool content = read_content(chars, unicode, '|', line);
  if (content) {
    line.kind = GridLineKind::content;
    return;
  }
  line.marks.clear();
  line.other_marks.clear();
  line.pieces.clear();
  if (!unicode && !holds.pipe && read_colon_line(line.text, chars, line)) return;
  line.marks.clear();
  line.other_marks.clear();
  line.pieces.clear();
  line.colons = false;
  if (!unicode && !holds.pipe && read_named_rule(chars, line)) return;
  line.marks.clear();
  line.other_marks.clear();
}

}  // namespace vemaru::detail
