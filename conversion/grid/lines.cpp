#include "grid/lines.h"

#include <cstring>

#include "grid/chars.h"

namespace vemaru::detail {
namespace {

constexpr std::uint8_t kVertical = kArmUp | kArmDown;
constexpr std::uint8_t kHorizontal = kArmLeft | kArmRight;

// Walks the characters of a line with their display columns.
class Walk {
 public:
  Walk(Encoding encoding, std::string_view text)
      : encoding_(encoding),
        begin_(reinterpret_cast<const unsigned char*>(text.data())),
        end_(begin_ + text.size()),
        p_(begin_) {}

  bool done() const { return p_ >= end_; }
  // Reads the next character.
  void next() {
    at_ = p_;
    column_ = next_column_;
    c_ = grid_char(encoding_, p_, end_);
    byte_ = c_.size == 1 ? *p_ : 0;
    p_ += c_.size;
    if (byte_ == '\t') {
      next_column_ = (column_ / 8 + 1) * 8;
    } else {
      next_column_ = column_ + c_.width;
    }
  }
  bool space() const {
    if (byte_ == ' ' || byte_ == '\t') return true;
    // U+3000: E3 80 80 in UTF-8, 81 40 in code page 932.
    if (encoding_ == Encoding::utf8)
      return c_.size == 3 && at_[0] == 0xE3 && at_[1] == 0x80 && at_[2] == 0x80;
    return c_.size == 2 && at_[0] == 0x81 && at_[1] == 0x40;
  }
  bool box() const { return (c_.arms & kBoxChar) != 0; }
  std::uint8_t arms() const { return c_.arms; }
  unsigned char byte() const { return byte_; }  // the byte of a one-byte character, else 0
  std::uint32_t offset() const { return static_cast<std::uint32_t>(at_ - begin_); }
  std::uint32_t end_offset() const { return static_cast<std::uint32_t>(p_ - begin_); }
  std::uint32_t column() const { return column_; }

 private:
  Encoding encoding_;
  const unsigned char* begin_;
  const unsigned char* end_;
  const unsigned char* p_;
  const unsigned char* at_ = nullptr;
  GridChar c_;
  unsigned char byte_ = 0;
  std::uint32_t column_ = 0;
  std::uint32_t next_column_ = 0;
};

// Takes the junctions of a rule.
void read_rule(Encoding encoding, bool unicode, GridLine& line) {
  bool up = false;
  bool down = false;
  for (Walk w(encoding, line.text); !w.done();) {
    w.next();
    const bool junction =
        unicode ? (w.arms() & kVertical) != 0 : w.byte() == '+' || w.byte() == '|';
    if (!junction) continue;
    line.marks.push_back(w.column());
    up |= (w.arms() & kArmUp) != 0;
    down |= (w.arms() & kArmDown) != 0;
  }
  line.kind = GridLineKind::rule;
  line.top = unicode && !up;
  line.bottom = unicode && !down;
}

// What a line holds, for the test of a rule.
struct Holds {
  bool unicode = false;         // a box-drawing character
  bool other = false;           // a character that is neither a space nor a box-drawing character
  bool horizontal = false;      // a box-drawing character with a horizontal arm
  bool vertical = false;        // ... with a vertical arm
  bool ascii_other = false;     // a character that no ASCII rule holds
  bool dash = false;            // - or =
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
    if (b == '-' || b == '=') {
      dash = true;
    } else if (b == '+' || b == '|') {
      ascii_junction = true;
      pipe |= b == '|';
    } else if (b != ':') {
      ascii_other = true;
    }
  }
  bool rule() const {
    return unicode ? !other && horizontal && vertical : !ascii_other && dash && ascii_junction;
  }
};

// One separator of a content line, while the line is cut.
struct Separator {
  std::uint32_t begin;  // byte offsets in the line
  std::uint32_t end;
  std::uint32_t column;  // display column
  bool right_arm;        // ├ └ ┣ ...: it may start a branch
};

// One piece of a content line, while the line is cut.
struct RawPiece {
  std::uint32_t begin = 0;   // byte offsets of its first and past its last character
  std::uint32_t end = 0;     // that is not a space
  std::uint32_t column = 0;  // display column of its first such character
  bool started = false;      // it holds a character other than a space
  bool starts_with_box = false;
  bool branch = false;  // it starts with a box-drawing character and goes on with text
};

// Cuts a line that holds a branch at its separators, as read_content() does:
// false when it is a tree's line, whose last piece is a branch and no piece
// before it holds text. A branch anywhere else is the text of a cell, and the
// separator it grows out of (├── in "│ a │ ├── b │") is its first character
// rather than a separator.
bool read_branches(Encoding encoding, bool unicode, GridLine& line, Holds& holds) {
  // Working space, kept from line to line.
  thread_local std::vector<Separator> separators;
  thread_local std::vector<RawPiece> raw;
  separators.clear();
  raw.assign(1, RawPiece{});
  for (Walk w(encoding, line.text); !w.done();) {
    w.next();
    if (w.space()) continue;
    holds.note(w);
    const bool separator = unicode ? (w.arms() & kVertical) != 0 : w.byte() == '|';
    if (separator) {
      separators.push_back({w.offset(), w.end_offset(), w.column(), (w.arms() & kArmRight) != 0});
      raw.emplace_back();
      continue;
    }
    RawPiece& piece = raw.back();
    if (!piece.started) {
      piece.started = true;
      piece.starts_with_box = w.box();
      piece.begin = w.offset();
      piece.column = w.column();
    } else if (piece.starts_with_box && !w.box()) {
      piece.branch = true;
    }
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
      }
      piece.end = raw[i + 1].end;
      piece.started = true;
      piece.starts_with_box = false;
      ++i;
    }
    if (i < separators.size()) line.marks.push_back(separators[i].column);
    line.pieces.push_back(has_text(piece) ? GridPiece{piece.begin, piece.end, piece.column}
                                          : GridPiece{});
  }
  return true;
}

// Cuts a line at its separators, in Unicode style or not, noting what it
// holds on the way; false when it has no separator or is a tree's line (see
// read_branches(), which reads every line that holds a branch).
bool read_content(Encoding encoding, bool unicode, GridLine& line, Holds& holds) {
  line.tree = false;
  bool started = false;  // the piece has a character other than a space
  bool starts_with_box = false;
  GridPiece piece;
  auto end_piece = [&] {
    if (!started || starts_with_box) piece = GridPiece{};
    line.pieces.push_back(piece);
    piece = GridPiece{};
    started = false;
    starts_with_box = false;
  };
  for (Walk w(encoding, line.text); !w.done();) {
    w.next();
    if (w.space()) continue;
    holds.note(w);
    const bool separator = unicode ? (w.arms() & kVertical) != 0 : w.byte() == '|';
    if (separator) {
      end_piece();
      line.marks.push_back(w.column());
      continue;
    }
    if (!started) {
      started = true;
      starts_with_box = w.box();
      piece.begin = w.offset();
      piece.column = w.column();
    } else if (starts_with_box && !w.box()) {
      // A branch, which few lines hold: read again from the start.
      line.marks.clear();
      line.pieces.clear();
      holds = Holds{};
      return read_branches(encoding, unicode, line, holds);
    }
    piece.end = w.end_offset();
  }
  end_piece();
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

}  // namespace

void classify_grid_line(Encoding encoding, std::string_view bytes, std::string& scratch,
                        GridLine& line) {
  line.kind = GridLineKind::prose;
  line.top = false;
  line.bottom = false;
  line.tree = false;
  line.marks.clear();
  line.pieces.clear();
  line.text = strip_escapes(bytes, scratch);
  const char lead = encoding == Encoding::cp932 ? '\x84' : '\xE2';
  if (!may_be_in_a_table(line.text, lead)) return;

  // A line is cut as a content line in the style its bytes suggest, which is
  // nearly always its style; a line whose characters show otherwise is cut
  // again in its own.
  bool unicode = std::memchr(line.text.data(), lead, line.text.size()) != nullptr;
  Holds holds;
  bool content = read_content(encoding, unicode, line, holds);
  if (holds.unicode != unicode) {
    unicode = !unicode;
    line.marks.clear();
    line.pieces.clear();
    holds = Holds{};
    content = read_content(encoding, unicode, line, holds);
  }
  if (holds.rule()) {
    line.marks.clear();
    line.pieces.clear();
    line.tree = false;
    read_rule(encoding, unicode, line);
    return;
  }
  if (content) {
    line.kind = GridLineKind::content;
    return;
  }
  line.marks.clear();
  line.pieces.clear();
}

}  // namespace vemaru::detail
