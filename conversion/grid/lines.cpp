#include "grid/lines.h"

#include <cstring>

#include "grid/chars.h"

namespace vemaru::detail {
namespace {

constexpr std::uint8_t kVertical = kArmUp | kArmDown;
constexpr std::uint8_t kHorizontal = kArmLeft | kArmRight;

// Walks the characters of a line with their display columns in both widths;
// the first skip bytes (a comment mark) count as spaces.
class Walk {
 public:
  Walk(Encoding encoding, std::string_view text, std::size_t skip)
      : encoding_(encoding),
        begin_(reinterpret_cast<const unsigned char*>(text.data())),
        end_(begin_ + text.size()),
        p_(begin_),
        skip_(begin_ + skip) {}

  bool done() const { return p_ >= end_; }
  // Reads the next character.
  void next() {
    at_ = p_;
    column_ = next_column_;
    other_column_ = next_other_column_;
    const GridChar c = grid_char(encoding_, p_, end_);
    previous_byte_ = byte_;
    size_ = c.size;
    arms_ = c.arms;
    byte_ = c.size == 1 ? *p_ : 0;
    p_ += c.size;
    if (byte_ == '\t') {
      next_column_ = (column_ / 8 + 1) * 8;
      next_other_column_ = (other_column_ / 8 + 1) * 8;
    } else {
      next_column_ = column_ + c.width;
      next_other_column_ = other_column_ + c.other_width;
    }
  }
  bool space() const {
    if (at_ < skip_) return true;
    if (byte_ == ' ' || byte_ == '\t') return true;
    // U+3000: E3 80 80 in UTF-8, 81 40 in code page 932.
    if (encoding_ == Encoding::utf8)
      return size_ == 3 && at_[0] == 0xE3 && at_[1] == 0x80 && at_[2] == 0x80;
    return size_ == 2 && at_[0] == 0x81 && at_[1] == 0x40;
  }
  bool box() const { return (arms_ & kBoxChar) != 0; }
  std::uint8_t arms() const { return arms_; }
  unsigned char byte() const { return byte_; }  // the byte of a one-byte character, else 0
  // Tells whether the character is a | that follows a \ (Markdown's escape).
  bool escaped_bar() const { return byte_ == '|' && previous_byte_ == '\\'; }
  std::uint32_t offset() const { return static_cast<std::uint32_t>(at_ - begin_); }
  std::uint32_t end_offset() const { return static_cast<std::uint32_t>(p_ - begin_); }
  std::uint32_t column() const { return column_; }
  std::uint32_t other_column() const { return other_column_; }
  std::uint32_t next_column() const { return next_column_; }
  std::uint32_t next_other_column() const { return next_other_column_; }

 private:
  Encoding encoding_;
  const unsigned char* begin_;
  const unsigned char* end_;
  const unsigned char* p_;
  const unsigned char* skip_;
  const unsigned char* at_ = nullptr;
  std::uint32_t size_ = 1;
  std::uint8_t arms_ = 0;
  unsigned char byte_ = 0;
  unsigned char previous_byte_ = 0;
  std::uint32_t column_ = 0;
  std::uint32_t next_column_ = 0;
  std::uint32_t other_column_ = 0;
  std::uint32_t next_other_column_ = 0;
};

// One character of a rule, while its junctions are read.
struct RuleChar {
  std::uint32_t column;
  std::uint32_t other_column;
  std::uint32_t end;  // the column after it
  std::uint32_t other_end;
  std::uint8_t arms;
  unsigned char byte;
  bool space;
};

// Takes the junctions of a rule. A bar in Unicode style with no horizontal
// line on either side (the outer frame of a table drawn inside another, or a
// column that a row spans across) stands outside the rule's reach.
void read_rule(Encoding encoding, bool unicode, std::size_t skip, GridLine& line) {
  thread_local std::vector<RuleChar> chars;
  chars.clear();
  for (Walk w(encoding, line.text, skip); !w.done();) {
    w.next();
    chars.push_back({w.column(), w.other_column(), w.next_column(), w.next_other_column(), w.arms(),
                     w.byte(), w.space()});
  }
  auto horizontal = [&](std::size_t i) {
    if (i >= chars.size() || chars[i].space) return false;
    if (unicode) return (chars[i].arms & kHorizontal) != 0;
    const unsigned char b = chars[i].byte;
    return b == '-' || b == '=' || b == '~' || b == '+' || b == ':';
  };
  bool up = false;
  bool down = false;
  bool reached = false;
  std::uint32_t reach_end = 0;  // the column after the last character of the reach so far
  std::size_t plus = 0;         // ASCII: the + among its characters
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const RuleChar& c = chars[i];
    // In ASCII style a . pads a rule out beside the table (....+---+....).
    if (c.space || (!unicode && c.byte == '.')) continue;
    const bool box = (c.arms & kBoxChar) != 0;
    plus += c.byte == '+' ? 1 : 0;
    if (unicode && !box) {  // a title in the border
      reach_end = c.end;
      continue;
    }
    const bool junction = unicode ? (c.arms & kVertical) != 0 : c.byte == '+' || c.byte == '|';
    if (unicode && junction && !horizontal(i) && !(i > 0 && horizontal(i - 1)) &&
        !horizontal(i + 1)) {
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
    if (unicode && reached && line.split_left == kNoColumn && c.column >= reach_end + 2) {
      // Two columns or more of spaces: the rules of two tables side by side.
      line.split_left = line.reach_last;
      line.other_split_left = line.other_reach_last;
      line.split_right = c.column;
      line.other_split_right = c.other_column;
    }
    reach_end = c.end;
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

// Tells whether every run of characters in a line of box-drawing characters
// that are not box-drawing characters stands between two horizontal lines: a
// title in a border (┌──【実績】──┬).
bool only_titles(Encoding encoding, std::size_t skip, std::string_view text) {
  bool in_title = false;
  bool line_before = false;  // the last box-drawing character has a right arm
  for (Walk w(encoding, text, skip); !w.done();) {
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
bool read_branches(Encoding encoding, bool unicode, std::size_t skip, GridLine& line,
                   Holds& holds) {
  // Working space, kept from line to line.
  thread_local std::vector<Separator> separators;
  thread_local std::vector<RawPiece> raw;
  separators.clear();
  raw.assign(1, RawPiece{});
  for (Walk w(encoding, line.text, skip); !w.done();) {
    w.next();
    if (w.space()) continue;
    holds.note(w);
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

// Cuts a line at its separators, in Unicode style or not, noting what it
// holds on the way; false when it has no separator or is a tree's line (see
// read_branches(), which reads every line that holds a branch).
bool read_content(Encoding encoding, bool unicode, std::size_t skip, GridLine& line, Holds& holds) {
  line.tree = false;
  bool started = false;  // the piece has a character other than a space
  bool starts_with_box = false;
  bool horizontal = true;  // its box-drawing characters all have horizontal arms
  bool right_arm = false;  // the separator before it has a right arm
  GridPiece piece;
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
  for (Walk w(encoding, line.text, skip); !w.done();) {
    w.next();
    if (w.space()) continue;
    holds.note(w);
    const bool separator =
        unicode ? (w.arms() & kVertical) != 0 : w.byte() == '|' && !w.escaped_bar();
    if (separator) {
      end_piece((w.arms() & kArmLeft) != 0);
      right_arm = (w.arms() & kArmRight) != 0;
      line.marks.push_back(w.column());
      line.other_marks.push_back(w.other_column());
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
      holds = Holds{};
      return read_branches(encoding, unicode, skip, line, holds);
    }
    piece.end = w.end_offset();
  }
  end_piece(false);
  return !line.marks.empty();
}

// Tells whether a line may be anything but prose: it holds the first byte of
// a box-drawing character (0x84 in code page 932, E2 in UTF-8), a | or a +.
// Most lines hold none of these and are passed at memchr's speed.
bool may_be_in_a_table(std::string_view text, char lead) {
  for (const char c : {lead, '|', '+'})
    if (std::memchr(text.data(), c, text.size()) != nullptr) return true;
  return false;
}

// Returns the bytes of a comment or quote mark at the start of a line, with
// the spaces before it: spaces, then // (or more /), #, ;, *, ', >, %, ! (each
// repeated or not) or --, then a space or a box-drawing character. 0 for none.
std::size_t comment_mark(Encoding encoding, std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
    } else if (encoding == Encoding::utf8 && text.substr(i, 3) == "\xE3\x80\x80") {
      i += 3;
    } else if (encoding == Encoding::cp932 && text.substr(i, 2) == "\x81\x40") {
      i += 2;
    } else {
      break;
    }
  }
  if (i >= n) return 0;
  const char mark = text[i];
  std::size_t j = i;
  if (mark == '/' || mark == '-') {
    while (j < n && text[j] == mark) ++j;
    if (j - i < 2) return 0;
  } else if (std::strchr("#;*'>%!", mark) != nullptr && mark != '\0') {
    while (j < n && text[j] == mark) ++j;
  } else {
    return 0;
  }
  if (j >= n) return 0;
  if (text[j] == ' ' || text[j] == '\t') return j;
  const unsigned char b = static_cast<unsigned char>(text[j]);
  const bool box = encoding == Encoding::utf8
                       ? b == 0xE2 && j + 1 < n && (text[j + 1] == '\x94' || text[j + 1] == '\x95')
                       : b == 0x84 && j + 1 < n && static_cast<unsigned char>(text[j + 1]) >= 0x9F;
  return box ? j : 0;
}

}  // namespace

void classify_grid_line(Encoding encoding, std::string_view bytes, std::string& scratch,
                        GridLine& line) {
  line.kind = GridLineKind::prose;
  line.top = false;
  line.bottom = false;
  line.tree = false;
  line.unicode = false;
  line.pipe = false;
  line.marks.clear();
  line.other_marks.clear();
  line.pieces.clear();
  line.reach_first = line.reach_last = line.other_reach_first = line.other_reach_last = 0;
  line.outer_left = line.outer_right = line.other_outer_left = line.other_outer_right = kNoColumn;
  line.split_left = line.split_right = line.other_split_left = line.other_split_right = kNoColumn;
  line.text = strip_escapes(bytes, scratch);
  const char lead = encoding == Encoding::cp932 ? '\x84' : '\xE2';
  if (!may_be_in_a_table(line.text, lead)) return;
  const std::size_t skip = comment_mark(encoding, line.text);

  // A line is cut as a content line in the style its bytes suggest, which is
  // nearly always its style; a line whose characters show otherwise is cut
  // again in its own.
  bool unicode = std::memchr(line.text.data(), lead, line.text.size()) != nullptr;
  Holds holds;
  bool content = read_content(encoding, unicode, skip, line, holds);
  if (holds.unicode != unicode) {
    unicode = !unicode;
    line.marks.clear();
    line.other_marks.clear();
    line.pieces.clear();
    holds = Holds{};
    content = read_content(encoding, unicode, skip, line, holds);
  }
  if (holds.rule() || (holds.titled_rule() && only_titles(encoding, skip, line.text))) {
    line.marks.clear();
    line.other_marks.clear();
    line.pieces.clear();
    line.tree = false;
    read_rule(encoding, unicode, skip, line);
    return;
  }
  if (content) {
    line.kind = GridLineKind::content;
    return;
  }
  line.marks.clear();
  line.other_marks.clear();
  line.pieces.clear();
}

}  // namespace vemaru::detail
