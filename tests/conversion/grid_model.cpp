#include "grid_model.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

namespace vemaru::grid_model {
namespace {

using model::Outcome;

constexpr std::size_t kMaxRowLines = 32766;
// A table's records hold at most this many cells for each byte of its lines
// (a line end one), and this many more.
constexpr std::size_t kCellsPerByte = 16;
constexpr std::size_t kFreeCells = 4096;

// One character of a line.
struct Char {
  std::string bytes;
  unsigned column = 0;
  unsigned width = 1;
  unsigned other_column = 0;  // in the other width of East Asian ambiguous characters
  unsigned other_width = 1;
  bool space = false;
  bool box = false;  // U+2500-U+257F
  // ASCII: the character itself; ＋ － ＝ ｜ (U+FF0B, U+FF0D, U+FF1D, U+FF5C):
  // the + - = | they stand for in ASCII style; else 0.
  char ascii = 0;
  bool up = false, down = false, left = false, right = false;
  bool code = false;  // inside a Markdown code span: text, whatever it is
  // Two columns wide and of a script written without spaces: pieces of a
  // cell that meet between two such characters join with nothing.
  bool unspaced = false;
};

// The code point of a character, or -1 for a byte that is no character (or
// for a code page 932 character ICU cannot map).
long code_point(std::string_view bytes, Encoding encoding) {
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (bytes.size() == 1) return b0 < 0x80 ? b0 : -1;
  if (encoding == Encoding::cp932) {
    UErrorCode status = U_ZERO_ERROR;
    static const std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(
        ucnv_open("windows-31j", &status), &ucnv_close);
    ucnv_reset(converter.get());
    UChar out[4];
    const int32_t n = ucnv_toUChars(converter.get(), out, 4, bytes.data(),
                                    static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status) || n != 1) return -1;
    return out[0];
  }
  UChar32 c = 0;
  int32_t i = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  U8_NEXT(s, i, static_cast<int32_t>(bytes.size()), c);
  return c;
}

// Reads the arms of a box-drawing character from its name, such as
// "BOX DRAWINGS LIGHT DOWN AND RIGHT" or "BOX DRAWINGS DOUBLE VERTICAL".
void read_arms(long c, Char& ch) {
  if (c < 0x2500 || c > 0x257F) return;
  ch.box = true;
  char name[128] = {};
  UErrorCode status = U_ZERO_ERROR;
  u_charName(static_cast<UChar32>(c), U_UNICODE_CHAR_NAME, name, sizeof name, &status);
  std::istringstream words(name);
  std::string word;
  bool diagonal = std::string(name).find("DIAGONAL") != std::string::npos;
  while (!diagonal && words >> word) {
    if (word == "UP" || word == "VERTICAL") ch.up = true;
    if (word == "DOWN" || word == "VERTICAL") ch.down = true;
    if (word == "LEFT" || word == "HORIZONTAL") ch.left = true;
    if (word == "RIGHT" || word == "HORIZONTAL") ch.right = true;
  }
}

bool in(unsigned char b, unsigned char low, unsigned char high) { return b >= low && b <= high; }

// The bytes of a line without its escape sequences.
std::string without_escapes(std::string_view b) {
  std::string out;
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(b[k]); };
  while (i < b.size()) {
    if (at(i) != 0x1B) {
      out += b[i++];
      continue;
    }
    ++i;
    if (i < b.size() && b[i] == '[') {
      ++i;
      while (i < b.size() && in(at(i), 0x30, 0x3F)) ++i;
      while (i < b.size() && in(at(i), 0x20, 0x2F)) ++i;
      if (i < b.size() && in(at(i), 0x40, 0x7E)) ++i;
    } else if (i < b.size() && b[i] == ']') {
      ++i;
      for (;;) {
        if (i >= b.size()) break;
        if (at(i) == 0x07) {
          ++i;
          break;
        }
        if (at(i) == 0x1B && i + 1 < b.size() && b[i + 1] == '\\') {
          i += 2;
          break;
        }
        ++i;
      }
    } else {
      while (i < b.size() && in(at(i), 0x20, 0x2F)) ++i;
      if (i < b.size() && in(at(i), 0x30, 0x7E)) ++i;
    }
  }
  return out;
}

// Whether a box-drawing character starts at text[at].
bool box_char_at(std::string_view text, std::size_t at, Encoding encoding) {
  const std::string_view rest = text.substr(std::min(at, text.size()));
  return encoding == Encoding::utf8
             ? rest.size() >= 2 && rest[0] == '\xE2' && (rest[1] == '\x94' || rest[1] == '\x95')
             : rest.size() >= 2 && rest[0] == '\x84' && static_cast<unsigned char>(rest[1]) >= 0x9F;
}

// The end of one comment mark at text[i] (conversion/grid/lines.cpp), i for none.
std::size_t one_mark(std::string_view text, std::size_t i) {
  const auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };
  const char mark = at(i);
  std::size_t j = i;
  if (mark == '/' || mark == '-') {
    while (at(j) == mark) ++j;
    if (j - i < 2) return i;
    if (mark == '/') {
      if (at(j) == '!') ++j;
      if (at(j) == '<') ++j;
    } else if (j - i == 2 && at(j) == '|') {
      ++j;
    }
    return j;
  }
  if (mark == ':') return at(i + 1) == ':' ? i + 2 : i;
  if (mark == '@' || mark == 'R' || mark == 'r') {
    const std::size_t r = mark == '@' ? i + 1 : i;
    std::string word(text.substr(std::min(r, text.size()), 3));
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word == "rem" ? r + 3 : i;
  }
  if (std::string_view("#;*'>%!").find(mark) == std::string_view::npos || mark == '\0') return i;
  while (at(j) == mark) ++j;
  if (mark == '#' && (at(j) == '\'' || at(j) == ':')) ++j;
  return j;
}

// The bytes of a comment or quote mark at the start of a line, with the
// spaces before it (conversion/grid/lines.h); 0 for none.
std::size_t comment_mark(std::string_view text, Encoding encoding) {
  const std::string_view ideographic = encoding == Encoding::utf8 ? "\xE3\x80\x80" : "\x81\x40";
  const auto spaced = [&](std::size_t k) {
    return k < text.size() && (text[k] == ' ' || text[k] == '\t');
  };
  std::size_t i = 0;
  // A diff's + or - right before a | or a box-drawing character; a + before
  // a + or before a comment mark.
  if (text.size() >= 2 && (text[0] == '+' || text[0] == '-')) {
    if (text[1] == '|' || box_char_at(text, 1, encoding) || (text[0] == '+' && text[1] == '+'))
      return 1;
    if (text[0] == '+' && std::string_view("/#>").find(text[1]) != std::string_view::npos &&
        one_mark(text, 1) > 1)
      i = 1;
    // A + before spaces and a comment mark (*, / or #) that a space follows.
    if (text[0] == '+' && spaced(1)) {
      std::size_t k = 1;
      while (spaced(k)) ++k;
      const std::size_t end =
          k < text.size() && std::string_view("*/#").find(text[k]) != std::string_view::npos
              ? one_mark(text, k)
              : k;
      if (end > k && spaced(end)) i = 1;
    }
  }
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
    } else if (text.substr(i).starts_with(ideographic)) {
      i += ideographic.size();
    } else {
      break;
    }
  }
  if (i >= text.size()) return 0;
  std::size_t j = one_mark(text, i);
  if (j == i || j >= text.size()) return 0;
  // --| a | b |: the mark, then the first bar (but --| | a |: Haddock's mark).
  if (text.substr(i, 3) == "--|" && j == i + 3 && text[j] == ' ') {
    const std::size_t next = text.find_first_not_of(' ', j);
    if (next != std::string_view::npos && text[next] != '|' &&
        text.find('|', next) != std::string_view::npos)
      return j - 1;
  }
  if (!spaced(j)) {
    // Run into the first bar or junction: #| a |, #+---+ (never a dash's).
    const bool joined =
        text[i] != '-' && (text[j] == '|' || (text[j] == '+' && j + 1 < text.size() &&
                                              (text[j + 1] == '-' || text[j + 1] == '=')));
    return joined || box_char_at(text, j, encoding) ? j : 0;
  }
  // The same mark quoted again.
  for (;;) {
    std::size_t k = j;
    while (spaced(k)) ++k;
    if (k >= text.size() || text[k] != text[i]) break;
    const std::size_t again = one_mark(text, k);
    if (again == k || again >= text.size() ||
        (!spaced(again) && !box_char_at(text, again, encoding)))
      break;
    j = again;
  }
  // An output marker after the mark: # => or # > .
  std::size_t k = j;
  while (spaced(k)) ++k;
  const std::size_t marker = text.substr(k).starts_with("=>")  ? 2
                             : text.substr(k).starts_with(">") ? 1
                                                               : 0;
  if (marker > 0 && text[k] != text[i] &&
      (spaced(k + marker) || box_char_at(text, k + marker, encoding)))
    j = k + marker;
  return j;
}

// The characters of a line; those before skip (a comment mark, when SIZE_MAX)
// and from tail on are spaces.
std::vector<Char> characters_of(std::string_view text, Encoding encoding,
                                std::size_t skip = SIZE_MAX, std::size_t tail = SIZE_MAX) {
  std::vector<Char> chars;
  unsigned column = 0, other_column = 0;
  if (skip == SIZE_MAX) skip = comment_mark(text, encoding);
  std::size_t offset = 0;
  for (std::string_view bytes : model::split_characters(text, encoding)) {
    Char ch;
    ch.bytes = std::string(bytes);
    ch.column = column;
    ch.other_column = other_column;
    const long c = code_point(bytes, encoding);
    const bool ambiguous =
        c >= 0 &&
        u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH) == U_EA_AMBIGUOUS;
    if (encoding == Encoding::cp932) {
      ch.width = bytes.size() == 2 ? 2 : 1;
      // A user-defined character (the Private Use Area) keeps two columns, and
      // so does a pair that ICU maps to U+FFFD, none of code page 932.
      const bool private_use = (c >= 0xE000 && c <= 0xF8FF) || c == 0xFFFD;
      ch.other_width = bytes.size() == 2 && !(ambiguous && !private_use) ? 2 : 1;
    } else if (c >= 0x2500 && c <= 0x257F) {
      ch.width = 1;
      ch.other_width = 2;
    } else if (bytes.size() > 1) {
      const auto w = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
      ch.width = w == U_EA_WIDE || w == U_EA_FULLWIDTH ? 2 : 1;
      ch.other_width = ambiguous ? 2 : ch.width;
    }
    if (ch.width == 2 && encoding == Encoding::cp932) {
      // Any double-byte character but Greek, Cyrillic and box-drawing ones.
      UErrorCode status = U_ZERO_ERROR;
      const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
      ch.unspaced = c < 0x2500 || c > 0x257F;
      if (c >= 0 && (script == USCRIPT_GREEK || script == USCRIPT_CYRILLIC)) ch.unspaced = false;
    } else if (ch.width == 2) {
      // Hangul jamo, CJK radicals to punctuation, kana, bopomofo, Hangul
      // compatibility jamo, kanbun to CJK compatibility, ideographs, Hangul
      // syllables, CJK compatibility forms, full-width forms.
      ch.unspaced = (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x303F) ||
                    (c >= 0x3040 && c <= 0x33FF) || (c >= 0xA960 && c <= 0xA97F) ||
                    (c >= 0xAC00 && c <= 0xD7FF) || (c >= 0x3400 && c <= 0x4DBF) ||
                    (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
                    (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) ||
                    (c >= 0x20000 && c <= 0x3FFFF);
    }
    read_arms(c, ch);
    if (bytes.size() == 1 && c >= 0) ch.ascii = static_cast<char>(c);
    if (c == 0xFF0B) ch.ascii = '+';
    if (c == 0xFF0D) ch.ascii = '-';
    if (c == 0xFF1D) ch.ascii = '=';
    if (c == 0xFF5C) ch.ascii = '|';
    ch.space = bytes == " " || bytes == "\t" || c == 0x3000 || offset < skip || offset >= tail;
    column = bytes == "\t" ? (column / 8 + 1) * 8 : column + ch.width;
    other_column = bytes == "\t" ? (other_column / 8 + 1) * 8 : other_column + ch.other_width;
    offset += bytes.size();
    chars.push_back(ch);
  }
  return chars;
}

enum class Kind { prose, rule, content };

struct Piece {
  std::vector<Char> text;  // trimmed; empty when the piece holds no text
  unsigned column = 0;     // of its first character
  unsigned other_column = 0;
  bool rule = false;  // no text: horizontal lines joined to a bar beside them
};

constexpr unsigned kNone = UINT32_MAX;

struct Line {
  Kind kind = Kind::prose;
  bool top = false, bottom = false;
  bool unicode = false;  // a rule in Unicode style
  bool pipe = false;     // a rule in ASCII style without a +
  bool colons = false;   // tabled's dots style: : for bars, rules of . and :
  std::vector<unsigned> marks, other_marks;
  std::vector<Piece> pieces;
  // A rule: the first and last character of its reach, the nearest bars that
  // stand alone beside it; each in both widths.
  unsigned reach_first = 0, reach_last = 0, other_reach_first = 0, other_reach_last = 0;
  unsigned outer_left = kNone, outer_right = kNone, other_outer_left = kNone,
           other_outer_right = kNone;
  // A rule: the last character before a gap of two columns or more in its
  // reach and the first after it.
  unsigned split_left = kNone, split_right = kNone, other_split_left = kNone,
           other_split_right = kNone;
  std::uint64_t number = 0;
  std::size_t raw = 0;  // its bytes
  std::string text;     // owns the bytes that the characters view
  // A rule: the runs of text in its border; named_only: an ASCII line that is
  // a rule by the names between its + alone.
  std::vector<Piece> names;
  bool named_only = false;
};

bool vertical(const Char& c) { return c.box && (c.up || c.down); }
bool is(const Char& c, std::string_view set) {
  return !c.code && c.ascii != 0 && set.find(c.ascii) != std::string_view::npos;
}

bool none_of_bars(const std::vector<Char>& chars) {
  return std::none_of(chars.begin(), chars.end(), [](const Char& c) { return is(c, "|"); });
}

// A corner of a rule drawn with other characters than + and | alone: one of +|.'*#@%&^$!?;:/\ x X
// or a character beyond ASCII that is no box-drawing character nor a space nor a full-width - or =.
bool corner(const Char& c) {
  if (c.space || c.box) return false;
  return (c.bytes.size() > 1 && !is(c, "-=")) || is(c, "+|.'*#@%&^$!?;:/\\xX");
}

// A rule of runs of one of - = ~ (either width) three columns wide or more, each between two
// corners, with no space from its first corner to its last: the corners are its junctions.
bool corner_rule(const std::vector<Char>& chars, Line& line) {
  std::size_t first = 0;
  while (first < chars.size() && chars[first].space) ++first;
  std::size_t last = chars.size();
  while (last > first && chars[last - 1].space) --last;
  if (first == last || !corner(chars[first])) return false;
  std::size_t i = first + 1;
  if (i == last) return false;
  while (i < last) {
    if (!is(chars[i], "-=~")) return false;
    std::size_t j = i;
    while (j < last && chars[j].ascii == chars[i].ascii) ++j;
    if (j == last || chars[j].column - chars[i].column < 3 || !corner(chars[j])) return false;
    i = j + 1;
  }
  line.kind = Kind::rule;
  for (std::size_t k = first; k < last; ++k) {
    if (is(chars[k], "-=~")) continue;
    line.marks.push_back(chars[k].column);
    line.other_marks.push_back(chars[k].other_column);
  }
  line.reach_first = chars[first].column;
  line.other_reach_first = chars[first].other_column;
  line.reach_last = chars[last - 1].column;
  line.other_reach_last = chars[last - 1].other_column;
  return true;
}

// A line inside a string literal: spaces, ", the line, \n or \r\n or
// nothing, a " after an even number of \, then , ; ) + \ and spaces in any
// number. [skip, tail) is the line.
bool string_literal(std::string_view text, std::size_t& skip, std::size_t& tail) {
  std::size_t open = 0;
  while (open < text.size() && (text[open] == ' ' || text[open] == '\t')) ++open;
  if (open == text.size() || text[open] != '"') return false;
  std::size_t close = text.size();
  while (close > open + 1 &&
         std::string_view(" \t,;)+\\").find(text[close - 1]) != std::string_view::npos)
    --close;
  if (close <= open + 1 || text[close - 1] != '"') return false;
  --close;  // the closing quote
  std::size_t backslashes = 0;
  while (close - backslashes > open + 1 && text[close - 1 - backslashes] == '\\') ++backslashes;
  if (backslashes % 2 == 1) return false;
  std::string_view inside = text.substr(open + 1, close - open - 1);
  for (std::string_view end : {"\\n", "\\r"})
    if (inside.ends_with(end)) inside.remove_suffix(2);
  if (inside.empty()) return false;
  skip = open + 1;
  tail = skip + inside.size();
  return true;
}

// Tells whether the characters of a line make a rule (the title in a border too).
bool is_rule(const std::vector<Char>& chars) {
  const bool unicode = std::any_of(chars.begin(), chars.end(), [](const Char& c) { return c.box; });
  std::vector<const Char*> solid;
  for (const Char& c : chars)
    if (!c.space) solid.push_back(&c);
  auto any = [&](auto test) {
    return std::any_of(solid.begin(), solid.end(), [&](const Char* c) { return test(*c); });
  };
  auto all = [&](auto test) {
    return std::all_of(solid.begin(), solid.end(), [&](const Char* c) { return test(*c); });
  };
  const bool horizontal_box = any([](const Char& c) { return c.box && (c.left || c.right); });
  const bool vertical_box = any([](const Char& c) { return vertical(c); });
  bool rule = unicode ? all([](const Char& c) { return c.box; }) && horizontal_box && vertical_box
                      : all([](const Char& c) { return is(c, "+-=~|:."); }) &&
                            any([](const Char& c) { return is(c, "-=~"); }) &&
                            any([](const Char& c) { return is(c, "+|"); });
  if (!rule && unicode && horizontal_box && vertical_box) {
    rule = true;
    for (std::size_t i = 0; i < solid.size() && rule; ++i) {
      if (solid[i]->box) continue;
      std::size_t j = i;
      while (j < solid.size() && !solid[j]->box) ++j;
      rule = i > 0 && solid[i - 1]->right && j < solid.size() && solid[j]->left;
      i = j;
    }
  }
  return rule;
}

// In a line whose first character past the spaces (and a comment mark) is a
// |, a code span that holds a |, a + or a box-drawing character: a run of
// backticks to the next run of as many. Its characters are text.
void mark_code_spans(std::vector<Char>& chars) {
  std::size_t i = 0;
  while (i < chars.size() && chars[i].space) ++i;
  if (i == chars.size() || chars[i].bytes != "|") return;
  auto tick = [&](std::size_t k) { return k < chars.size() && chars[k].bytes == "`"; };
  while (i < chars.size()) {
    if (!tick(i)) {
      ++i;
      continue;
    }
    std::size_t open = i;
    while (tick(i)) ++i;
    std::size_t size = i - open, inside = i;
    std::size_t close = SIZE_MAX;
    for (std::size_t k = i; k < chars.size();) {
      if (!tick(k)) {
        ++k;
        continue;
      }
      std::size_t end = k;
      while (tick(end)) ++end;
      if (end - k == size) {
        // A span's text starts with a space where it ends with one: else
        // the run opens a span anew (`a' | `b').
        if (chars[inside].bytes == " " && chars[k - 1].bytes == " ") {
          close = k;
          break;
        }
        if (chars[inside].bytes != " " && chars[k - 1].bytes != " ") {
          close = k;
          break;
        }
        inside = end;
      }
      k = end;
    }
    if (close == SIZE_MAX) break;
    bool special = false;
    for (std::size_t k = inside; k < close; ++k)
      special |= chars[k].box || chars[k].bytes == "|" || chars[k].bytes == "+";
    for (std::size_t k = inside; special && k < close; ++k) {
      if (chars[k].space) continue;
      chars[k].code = true;
      if (chars[k].ascii != 0) chars[k].ascii = 'x';
      chars[k].box = chars[k].up = chars[k].down = chars[k].left = chars[k].right = false;
    }
    i = close + size;
  }
}

void classify(Line& line, Encoding encoding) {
  std::vector<Char> chars = characters_of(line.text, encoding);
  mark_code_spans(chars);
  // A rule inside a string literal, its quotes and what follows them spaces.
  std::size_t skip = 0, tail = 0;
  if (comment_mark(line.text, encoding) == 0 && string_literal(line.text, skip, tail)) {
    std::vector<Char> inside = characters_of(line.text, encoding, skip, tail);
    if (is_rule(inside)) chars = std::move(inside);
  }
  // A rule in Unicode style with text right after its last junction, one
  // with no arm to the right (the end of a string literal): the rule alone.
  if (!is_rule(chars)) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < chars.size(); ++i)
      if (chars[i].box) end = i + 1;
    if (end > 0 && end < chars.size() && !chars[end].space && vertical(chars[end - 1]) &&
        !chars[end - 1].right) {
      std::vector<Char> rule(chars.begin(), chars.begin() + static_cast<std::ptrdiff_t>(end));
      if (is_rule(rule) &&
          std::all_of(rule.begin(), rule.end(), [](const Char& c) { return c.space || c.box; }))
        chars = std::move(rule);
    }
  }
  const bool unicode = std::any_of(chars.begin(), chars.end(), [](const Char& c) { return c.box; });
  std::vector<const Char*> solid;  // not spaces
  for (const Char& c : chars)
    if (!c.space) solid.push_back(&c);
  const bool rule = is_rule(chars);
  if (!rule && !unicode && corner_rule(chars, line)) return;
  if (rule) {
    line.kind = Kind::rule;
    line.unicode = unicode;
    line.pipe = !unicode &&
                std::none_of(chars.begin(), chars.end(), [](const Char& c) { return is(c, "+"); });
    auto horizontal = [&](std::size_t i) {
      if (i >= chars.size() || chars[i].space) return false;
      return unicode ? chars[i].box && (chars[i].left || chars[i].right) : is(chars[i], "-=~+:");
    };
    bool up = false, down = false, reached = false;
    unsigned reach_end = 0;  // the column after the reach's last character so far
    std::size_t name_from = SIZE_MAX, name_to = 0;  // the title in hand: chars [from, to]
    auto take_name = [&] {
      if (name_from == SIZE_MAX) return;
      Piece name;
      name.text.assign(chars.begin() + static_cast<std::ptrdiff_t>(name_from),
                       chars.begin() + static_cast<std::ptrdiff_t>(name_to + 1));
      name.column = chars[name_from].column;
      name.other_column = chars[name_from].other_column;
      line.names.push_back(std::move(name));
      name_from = SIZE_MAX;
    };
    for (std::size_t i = 0; i < chars.size(); ++i) {
      const Char& c = chars[i];
      if (c.space || (!unicode && is(c, "."))) continue;  // . pads a rule out
      if (unicode && !c.box) {                            // a title
        reach_end = c.column + c.width;
        if (name_from == SIZE_MAX) name_from = i;
        name_to = i;
        continue;
      }
      take_name();
      const bool junction = unicode ? vertical(c) : is(c, "+|");
      if (junction) {
        line.marks.push_back(c.column);
        line.other_marks.push_back(c.other_column);
      }
      // In ASCII style only a | in a rule with a + stands alone.
      const bool crossed = !line.pipe && is(c, "|");
      const bool alone = (unicode || crossed) && junction && !horizontal(i) &&
                         !(i > 0 && horizontal(i - 1)) && !horizontal(i + 1);
      if (alone) {
        if (!reached) {
          line.outer_left = c.column;
          line.other_outer_left = c.other_column;
        } else if (line.outer_right == kNone) {
          line.outer_right = c.column;
          line.other_outer_right = c.other_column;
        }
        continue;
      }
      if (reached) line.outer_right = line.other_outer_right = kNone;
      // Two columns or more of spaces in the reach: two tables side by side.
      // In ASCII style only a rule with a + has gaps; Markdown's are padded.
      const bool gapped = unicode || std::any_of(chars.begin(), chars.end(),
                                                 [](const Char& ch) { return is(ch, "+"); });
      if (gapped && reached && line.split_left == kNone && c.column >= reach_end + 2) {
        line.split_left = line.reach_last;
        line.other_split_left = line.other_reach_last;
        line.split_right = c.column;
        line.other_split_right = c.other_column;
      }
      reach_end = c.column + c.width;
      if (!reached) {
        line.reach_first = c.column;
        line.other_reach_first = c.other_column;
      }
      reached = true;
      line.reach_last = c.column;
      line.other_reach_last = c.other_column;
      if (junction) {
        up |= c.up;
        down |= c.down;
      }
    }
    take_name();
    line.top = unicode && !up;
    line.bottom = unicode && !down;
    return;
  }
  // Cut at every bar first; a piece that starts with a box-drawing character
  // and goes on with text is a branch.
  std::vector<std::size_t> bars;  // indexes in chars
  // ASCII: the characters of rules drawn across cells, +--+--+ between
  // spaces, bars or the line's ends, each run of two - or = or more.
  std::vector<bool> cut(chars.size(), false);
  auto edge = [&](std::size_t k) {
    return k >= chars.size() || chars[k].space || is(chars[k], "|");
  };
  // A run of one - or = counts beside a longer one; text with no - = | between
  // two + is a span's label (|  +F+---+); text right before the first + is a
  // cell's (|A +---+) when the runs end at a | or the line's end.
  for (std::size_t i = 0; i < chars.size() && !unicode; ++i) {
    if (!is(chars[i], "+")) continue;
    const bool after_text = i > 0 && !edge(i - 1);
    std::size_t end = i;  // the last + of the runs so far
    bool long_run = false;
    for (std::size_t j = i + 1; j < chars.size();) {
      std::size_t k = j;
      if (is(chars[j], "-=")) {
        while (k < chars.size() && chars[k].ascii == chars[j].ascii) ++k;
        if (k >= chars.size() || !is(chars[k], "+")) break;
        long_run |= k - j >= 2;
      } else {
        bool text = false;
        while (k < chars.size() && !is(chars[k], "+|-=")) text |= !chars[k++].space;
        if (!text || k >= chars.size() || !is(chars[k], "+")) break;
      }
      end = k;
      j = k + 1;
    }
    if (end == i || !long_run || !edge(end + 1)) continue;
    if (after_text && end + 1 < chars.size() && !is(chars[end + 1], "|")) continue;
    for (std::size_t k = i; k <= end; ++k) cut[k] = is(chars[k], "+-=");
    i = end;
  }
  for (std::size_t i = 0; i < chars.size(); ++i)
    if (unicode ? vertical(chars[i])
                : (is(chars[i], "|") && !(i > 0 && chars[i - 1].bytes == "\\")) ||  // \| is text
                      (cut[i] && is(chars[i], "+")))
      bars.push_back(i);
  // tabled's dots style: a line without | from a : to a :, a rule when it is
  // runs of . between single : (three . in a row somewhere), else cut at every :.
  if (bars.empty() && !unicode && none_of_bars(chars) && solid.size() >= 2 &&
      is(*solid.front(), ":") && is(*solid.back(), ":")) {
    line.colons = true;
    const std::size_t first = static_cast<std::size_t>(solid.front() - chars.data());
    const std::size_t last = static_cast<std::size_t>(solid.back() - chars.data());
    bool dots = true, three = false;
    std::size_t run = 0;
    for (std::size_t i = first; i <= last && dots; ++i) {
      if (is(chars[i], ".")) {
        three |= ++run >= 3;
      } else if (is(chars[i], ":")) {
        dots = i == first || run > 0;
        run = 0;
      } else {
        dots = false;
      }
    }
    for (std::size_t i = first; i <= last; ++i)
      if (is(chars[i], ":")) bars.push_back(i);
    if (dots && three) {
      line.kind = Kind::rule;
      for (std::size_t at : bars) {
        line.marks.push_back(chars[at].column);
        line.other_marks.push_back(chars[at].other_column);
      }
      line.reach_first = chars[first].column;
      line.other_reach_first = chars[first].other_column;
      line.reach_last = chars[last].column;
      line.other_reach_last = chars[last].other_column;
      return;
    }
  }
  // tabled's column names between the + of a border: from a + to a +, no |,
  // each segment dashes, a name (no dash in it, spaces only between its
  // characters and after it), dashes, not all missing; a - somewhere, a name
  // somewhere, three + or more.
  if (bars.empty() && !unicode && solid.size() >= 3 && is(*solid.front(), "+") &&
      is(*solid.back(), "+") &&
      std::none_of(chars.begin(), chars.end(), [](const Char& c) { return is(c, "|"); })) {
    const std::size_t first = static_cast<std::size_t>(solid.front() - chars.data());
    const std::size_t last = static_cast<std::size_t>(solid.back() - chars.data());
    std::vector<std::size_t> pluses;
    for (std::size_t i = first; i <= last; ++i)
      if (is(chars[i], "+")) pluses.push_back(i);
    bool named = pluses.size() >= 3, dash = false;
    std::vector<Piece> names;
    for (std::size_t k = 0; k + 1 < pluses.size() && named; ++k) {
      std::size_t i = pluses[k] + 1;
      const std::size_t end = pluses[k + 1];
      named = i < end;
      while (i < end && is(chars[i], "-")) ++i, dash = true;
      std::size_t from = i, to = i;  // the name: chars [from, to)
      while (i < end && !is(chars[i], "-")) {
        if (!chars[i].space) to = i + 1;
        ++i;
      }
      if (from < end && chars[from].space) named = false;  // spaces before a name
      while (i < end && is(chars[i], "-")) ++i, dash = true;
      if (i < end) named = false;  // more after the dashes that close it
      if (to > from) {
        Piece name;
        name.text.assign(chars.begin() + static_cast<std::ptrdiff_t>(from),
                         chars.begin() + static_cast<std::ptrdiff_t>(to));
        name.column = chars[from].column;
        name.other_column = chars[from].other_column;
        names.push_back(std::move(name));
      }
    }
    if (named && dash && !names.empty()) {
      line.kind = Kind::rule;
      line.named_only = true;
      line.names = std::move(names);
      for (std::size_t at : pluses) {
        line.marks.push_back(chars[at].column);
        line.other_marks.push_back(chars[at].other_column);
      }
      line.reach_first = chars[first].column;
      line.other_reach_first = chars[first].other_column;
      line.reach_last = chars[last].column;
      line.other_reach_last = chars[last].other_column;
      return;
    }
  }
  // A rule with a note after it (+---+---+ note) is no content line.
  if (std::all_of(bars.begin(), bars.end(), [&](std::size_t i) { return cut[i]; })) return;
  auto trimmed = [&](std::size_t from,
                     std::size_t to) {  // chars [from, to) without spaces at the ends
    while (from < to && chars[from].space) ++from;
    while (to > from && chars[to - 1].space) --to;
    return std::vector<Char>(chars.begin() + static_cast<std::ptrdiff_t>(from),
                             chars.begin() + static_cast<std::ptrdiff_t>(to));
  };
  auto all_box = [](const std::vector<Char>& cs) {
    return std::all_of(cs.begin(), cs.end(), [](const Char& c) { return c.box || c.space; });
  };
  auto branch = [&](const std::vector<Char>& cs) {
    return !cs.empty() && cs[0].box && !all_box(cs);
  };
  std::vector<std::vector<Char>> first_cut;
  for (std::size_t k = 0; k <= bars.size(); ++k)
    first_cut.push_back(
        trimmed(k == 0 ? 0 : bars[k - 1] + 1, k == bars.size() ? chars.size() : bars[k]));
  // A tree's line: its last piece is a branch and no piece before holds text.
  if (branch(first_cut.back()) &&
      std::all_of(first_cut.begin(), first_cut.end() - 1,
                  [&](const std::vector<Char>& cs) { return all_box(cs); }))
    return;
  // A bar with a right arm that a branch starts right after is part of it.
  std::vector<std::size_t> cuts;
  for (std::size_t k = 0; k < bars.size(); ++k) {
    const Char& bar = chars[bars[k]];
    const bool grows = bar.right && branch(first_cut[k + 1]) && bars[k] + 1 < chars.size() &&
                       !chars[bars[k] + 1].space;
    if (!grows) cuts.push_back(bars[k]);
  }
  for (std::size_t k = 0; k <= cuts.size(); ++k) {
    const std::size_t from = k == 0 ? 0 : cuts[k - 1] + 1;
    const std::size_t to = k == cuts.size() ? chars.size() : cuts[k];
    const std::vector<Char> text = trimmed(from, to);
    Piece piece;
    if (from < to && cut[from] && cut[to - 1] && !unicode) {
      piece.rule = true;  // - or = between two + of a rule across cells
      piece.column = text[0].column;
      piece.other_column = text[0].other_column;
    } else if (!all_box(text)) {
      piece.text = text;
      piece.column = text[0].column;
      piece.other_column = text[0].other_column;
    } else if (!text.empty() &&
               std::all_of(text.begin(), text.end(),
                           [](const Char& c) { return c.space || c.left || c.right; }) &&
               ((k > 0 && chars[cuts[k - 1]].right) || (k < cuts.size() && chars[cuts[k]].left))) {
      // Horizontal lines joined to a bar beside them: a rule across the cell.
      piece.rule = true;
      piece.column = text[0].column;
      piece.other_column = text[0].other_column;
    }
    line.pieces.push_back(std::move(piece));
  }
  for (std::size_t at : cuts) {
    line.marks.push_back(chars[at].column);
    line.other_marks.push_back(chars[at].other_column);
  }
  line.kind = Kind::content;
}

// The words of a piece, as runs [first, end) of display columns of
// characters that are no space, in the width given.
std::vector<std::pair<unsigned, unsigned>> words_in(const Piece& piece, bool other_width) {
  std::vector<std::pair<unsigned, unsigned>> words;
  bool in = false;
  for (const Char& c : piece.text) {
    const unsigned at = other_width ? c.other_column : c.column;
    const unsigned end = at + (other_width ? c.other_width : c.width);
    if (c.space) {
      in = false;
    } else if (in) {
      words.back().second = end;
    } else {
      words.emplace_back(at, end);
      in = true;
    }
  }
  return words;
}

// A comment mark that a content line starts with is its first piece's text
// where it stands at or right of the first column a rule reaches.
void take_in_mark(Line& line, unsigned rule_first, Encoding encoding) {
  if (line.kind != Kind::content || rule_first == kNone) return;
  const std::size_t end = comment_mark(line.text, encoding);
  if (end == 0) return;
  // Neither a diff's + or - nor a batch file's REM or :: is cell text.
  if (end == 1 && (line.text[0] == '+' || line.text[0] == '-')) return;
  const std::size_t first_mark = line.text.find_first_not_of(" \t");
  if (first_mark != std::string::npos &&
      std::string_view("+:@Rr").find(line.text[first_mark]) != std::string_view::npos)
    return;
  const std::vector<Char> chars = characters_of(line.text, encoding, 0);
  std::size_t first = 0, offset = 0, last = 0;
  for (std::size_t i = 0; i < chars.size() && offset < end; offset += chars[i].bytes.size(), ++i) {
    if (!chars[i].space && first == 0 && (i == 0 || chars[i - 1].space)) first = i + 1;
    last = i + 1;
  }
  while (last > first && chars[last - 1].space) --last;
  if (first == 0 || chars[first - 1].column < rule_first) return;
  Piece& piece = line.pieces.front();
  if (!piece.text.empty()) {
    const unsigned to = piece.text.back().column;
    while (last < chars.size() && chars[last].column <= to) ++last;
  }
  piece.text.assign(chars.begin() + static_cast<std::ptrdiff_t>(first - 1),
                    chars.begin() + static_cast<std::ptrdiff_t>(last));
  piece.column = piece.other_column = piece.text.front().column;
}

struct Layout {
  bool rule = false, text = false, shape = false;  // what makes a table
  unsigned rule_first = kNone;                     // the first column a rule reaches
  bool table = false;
  bool in_order = false;
  std::size_t k = 0;
  // In order, bars off the junctions: a line of two bars spans the table.
  // Of one column: a right bar off the corner, and the box is a note.
  bool drifting = false;
  std::vector<unsigned> bounds;
  std::map<unsigned, unsigned> snaps;  // a mark off a bound: that bound
  bool left = false, right = false;
  std::size_t columns = 0;
  bool ruled = false;
  bool cut_only = false;  // ruled by rules across some cells alone
  std::size_t heading_rule = SIZE_MAX;
  bool continued = false;  // a line may go on with the row above
  bool wraps = false;      // ... when it is not full, under a heading of several lines
  bool nested = false;     // ... never as wrapped text: the body holds nested items
  bool pipe = false;       // every rule is Markdown's: \| is a | in a cell
  bool boxed = false;      // a rule in Unicode style
  bool other_width = false;
  bool framed = false;
  unsigned frame_first = 0, frame_last = 0;
  bool left_border = false, right_border = false;  // a rule's junction on the edge
  unsigned outer_left = kNone, outer_right = kNone;
  bool open_box = false;  // one column, no bar on the right: one row
  bool spaced = false;    // lines split where all of them are blank: a row a line
  std::map<std::size_t, std::vector<unsigned>> gaps;  // spaced: by piece, each gap's first column
  std::size_t gap_marks = 0;                          // ... in lines of this many bars
};

void swap_width(Line& line) {
  std::swap(line.marks, line.other_marks);
  for (Piece& p : line.pieces) std::swap(p.column, p.other_column);
  std::swap(line.reach_first, line.other_reach_first);
  std::swap(line.reach_last, line.other_reach_last);
  std::swap(line.outer_left, line.other_outer_left);
  std::swap(line.outer_right, line.other_outer_right);
  std::swap(line.split_left, line.other_split_left);
  std::swap(line.split_right, line.other_split_right);
}

// A Markdown code fence, ``` or ~~~ after blanks: it ends a table of column rules.
bool code_fence(const std::string& text) {
  const std::size_t at = text.find_first_not_of(" \t");
  if (at == std::string::npos) return false;
  return text.compare(at, 3, "```") == 0 || text.compare(at, 3, "~~~") == 0;
}

// Tells whether a separator stands nearer an outer frame's bar than the table's edge.
// A database shell's prompt: its first word, and for duckdb's D what follows it.
bool shell_prompt(const std::string& text) {
  std::istringstream in(text);
  std::string word, next;
  in >> word >> next;
  for (const char* p : {"sqlite>", "mysql>", "duckdb>", "...>"})
    if (word == p) return true;
  if (word == "MariaDB") return text.find("]>") != std::string::npos;
  if (word.size() >= 3) {
    const std::string tail = word.substr(word.size() - 2);
    if (tail == "=#" || tail == "=>" || tail == "-#" || tail == "->") {
      for (std::size_t i = 0; i + 2 < word.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(word[i])) && word[i] != '_') return false;
      return true;
    }
  }
  if (word != "D") return false;
  if (next.empty() || next[0] == '.') return true;
  next = next.substr(0, next.find(';'));
  for (char& c : next) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const std::set<std::string> statements{
      "SELECT", "FROM",    "WITH", "INSERT",   "UPDATE",    "DELETE", "CREATE",
      "DROP",   "ALTER",   "SHOW", "DESCRIBE", "SUMMARIZE", "PRAGMA", "COPY",
      "ATTACH", "INSTALL", "LOAD", "SET",      "EXPLAIN"};
  return statements.count(next) > 0;
}

bool outside(const Layout& l, unsigned at) {
  return (l.outer_left != kNone && at <= l.outer_left + (l.frame_first - l.outer_left) / 2) ||
         (l.outer_right != kNone && at >= l.outer_right - (l.outer_right - l.frame_last) / 2);
}

// Leaves out of a content line what stands outside the frame.
void trim(const Layout& l, Line& line) {
  std::vector<unsigned> marks, other;
  std::vector<Piece> pieces;
  std::vector<std::size_t> kept;
  for (std::size_t k = 0; k < line.marks.size(); ++k)
    if (!outside(l, line.marks[k])) kept.push_back(k);
  // Only the separators between the first and last kept count (outer bars stand outside them).
  if (kept.empty()) {
    line.marks.clear();
    line.other_marks.clear();
    line.pieces.assign(1, Piece{});
    return;
  }
  const std::size_t a = kept.front(), b = kept.back() + 1;
  const std::size_t n = line.marks.size();
  // A bar on an edge, or a column inside an edge where a rule has a junction on it.
  const bool on_left =
      line.marks[0] == l.frame_first || (l.left_border && line.marks[0] == l.frame_first + 1);
  const bool on_right = line.marks[n - 1] == l.frame_last ||
                        (l.right_border && line.marks[n - 1] + 1 == l.frame_last);
  pieces.push_back(a == 0 && !on_left ? line.pieces[0] : Piece{});
  for (std::size_t k = a; k < b; ++k) {
    marks.push_back(line.marks[k]);
    other.push_back(line.other_marks[k]);
    if (k + 1 < b) pieces.push_back(line.pieces[k + 1]);
  }
  pieces.push_back(b == n && !on_right ? line.pieces[n] : Piece{});
  line.marks = marks;
  line.other_marks = other;
  line.pieces = pieces;
}

struct Reader {
  Encoding encoding;
  Settings settings;
  Outcome outcome;
  bool failed = false;

  std::vector<Line> lines;  // held while learning
  std::size_t held = 0;
  bool frozen = false, passing = false;
  bool awaiting_text = false;  // frozen on empty rows: counted until text comes
  std::size_t empty_records = 0;
  std::size_t bytes = 0;  // of the table's lines so far, a line end one
  std::size_t cells = 0;  // of its records
  bool first_row = true;  // no row of the table is written yet
  Layout layout;
  std::vector<Line> pending;          // frozen, ruled: the row in progress
  bool colons = false;                // the run is of tabled's dots style ...
  std::vector<unsigned> colon_marks;  // ... with its : at these columns

  // Moves a content line's bars onto the junctions of a rule next to it when
  // it has as many and each bar is nearer its rank's junction than the
  // junctions beside that one; not when a rule next to it has its bars.
  static void align_to_rules(std::vector<Line>& table) {
    for (std::size_t i = 0; i < table.size(); ++i) {
      Line& line = table[i];
      if (line.kind != Kind::content || line.marks.size() < 2) continue;
      std::vector<const Line*> rules;
      if (i > 0 && table[i - 1].kind == Kind::rule) rules.push_back(&table[i - 1]);
      if (i + 1 < table.size() && table[i + 1].kind == Kind::rule) rules.push_back(&table[i + 1]);
      if (std::any_of(rules.begin(), rules.end(),
                      [&](const Line* r) { return r->marks == line.marks; }))
        continue;
      for (const Line* r : rules) {
        if (r->marks.size() != line.marks.size()) continue;
        const std::size_t k = line.marks.size();
        auto d = [&](std::size_t j, std::size_t q) {
          return std::abs(static_cast<long>(line.marks[j]) - static_cast<long>(r->marks[q]));
        };
        bool ranked = true;
        for (std::size_t j = 0; j < k; ++j) {
          if (j > 0 && d(j, j - 1) <= d(j, j)) ranked = false;
          if (j + 1 < k && d(j, j + 1) <= d(j, j)) ranked = false;
        }
        if (!ranked) continue;
        line.marks = r->marks;
        break;
      }
    }
  }

  // The bounds of the columns: positions by the lines with a mark there, most
  // first (then leftmost); each joins the nearest bound at most two columns
  // away (on a tie the one more lines have, then the left) into which no line
  // has a mark besides one at it, or becomes a bound. A bound no content line
  // has a mark in is none, when some other is.
  static void snap_bounds(Layout& l, const std::vector<Line>& table) {
    std::map<unsigned, std::size_t> lines_at;
    std::set<unsigned> in_content;
    for (const Line& line : table)
      for (unsigned m : line.marks) {
        ++lines_at[m];
        if (line.kind == Kind::content) in_content.insert(m);
      }
    std::vector<std::pair<unsigned, std::size_t>> order(lines_at.begin(), lines_at.end());
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::map<unsigned, unsigned> center;  // position: the bound it joins
    auto both = [&](unsigned a, unsigned b) {
      return std::any_of(table.begin(), table.end(), [&](const Line& line) {
        return std::count(line.marks.begin(), line.marks.end(), a) > 0 &&
               std::count(line.marks.begin(), line.marks.end(), b) > 0;
      });
    };
    for (const auto& [at, n] : order) {
      std::optional<unsigned> best;
      for (const auto& [c, joined] : center) {
        if (c != joined || std::abs(static_cast<long>(c) - static_cast<long>(at)) > 2) continue;
        bool apart = true;
        for (const auto& [m, to] : center)
          if (to == c && both(m, at)) apart = false;
        if (!apart) continue;
        const long dc = std::abs(static_cast<long>(c) - static_cast<long>(at));
        const long db = best ? std::abs(static_cast<long>(*best) - static_cast<long>(at)) : 0;
        if (!best || dc < db || (dc == db && lines_at[c] > lines_at[*best])) best = c;
      }
      center[at] = best ? *best : at;
    }
    std::set<unsigned> content_bounds;
    for (const auto& [m, c] : center)
      if (in_content.count(m)) content_bounds.insert(c);
    l.bounds.clear();
    l.snaps.clear();
    for (const auto& [m, c] : center) {
      if (!content_bounds.empty() && !content_bounds.count(c)) continue;
      if (m == c) {
        l.bounds.push_back(m);
      } else {
        l.snaps[m] = c;
      }
    }
  }

  std::size_t raw_column(const Layout& l, const Line& line, std::size_t p) const {
    if (l.in_order) return l.drifting && p + 1 == line.pieces.size() ? l.k : std::min(p, l.k);
    unsigned at = p == 0 ? line.pieces[0].column : line.marks[p - 1];
    if (p > 0 && l.snaps.count(at)) at = l.snaps.at(at);
    return static_cast<std::size_t>(
        std::count_if(l.bounds.begin(), l.bounds.end(), [&](unsigned b) { return b <= at; }));
  }

  // The columns of a layout whose marks are known.
  void place(Layout& l, const std::vector<Line>& table) const {
    const std::size_t last = l.in_order ? l.k : l.bounds.size();
    l.left = l.right = false;
    for (const Line& line : table) {
      if (line.kind != Kind::content) continue;
      for (std::size_t p = 0; p < line.pieces.size(); ++p) {
        if (line.pieces[p].text.empty()) continue;
        l.left |= raw_column(l, line, p) == 0;
        l.right |= raw_column(l, line, p) == last;
      }
    }
    l.columns = (l.left ? 1 : 0) + last - 1 + (l.right ? 1 : 0);
  }

  // Takes the width that puts more separators of content lines at junctions of rules.
  bool decide_width(std::vector<Line>& table) const {
    std::size_t hits[2] = {0, 0};
    for (int w = 0; w < 2; ++w) {
      std::vector<unsigned> junctions;
      for (const Line& line : table)
        if (line.kind == Kind::rule)
          for (unsigned m : w == 0 ? line.marks : line.other_marks) junctions.push_back(m);
      for (const Line& line : table)
        if (line.kind == Kind::content)
          for (unsigned m : w == 0 ? line.marks : line.other_marks)
            hits[w] += std::count(junctions.begin(), junctions.end(), m) > 0 ? 1 : 0;
    }
    if (hits[1] <= hits[0]) return false;
    for (Line& line : table) swap_width(line);
    return true;
  }

  // The frame of the rules, and the content lines without what stands outside it.
  void frame(Layout& l, std::vector<Line>& table) const {
    std::vector<const Line*> rules;
    for (const Line& line : table)
      if (line.kind == Kind::rule) rules.push_back(&line);
    if (rules.empty()) return;
    l.framed = true;
    l.frame_first = rules[0]->reach_first;
    l.frame_last = rules[0]->reach_last;
    for (const Line* r : rules) {
      l.frame_first = std::min(l.frame_first, r->reach_first);
      l.frame_last = std::max(l.frame_last, r->reach_last);
    }
    for (const Line* r : rules) {
      if (r->outer_left != kNone && r->outer_left < l.frame_first)
        l.outer_left =
            l.outer_left == kNone ? r->outer_left : std::max(l.outer_left, r->outer_left);
      if (r->outer_right != kNone && r->outer_right > l.frame_last)
        l.outer_right = std::min(l.outer_right, r->outer_right);
    }
    for (const Line* r : rules) {
      for (unsigned m : r->marks) {
        l.left_border |= m == l.frame_first;
        l.right_border |= m == l.frame_last;
      }
    }
    for (Line& line : table) {
      if (line.kind == Kind::content) {
        trim(l, line);
        continue;
      }
      std::vector<unsigned> marks, other;
      for (std::size_t k = 0; k < line.marks.size(); ++k) {
        if (outside(l, line.marks[k])) continue;
        marks.push_back(line.marks[k]);
        other.push_back(line.other_marks[k]);
      }
      line.marks = marks;
      line.other_marks = other;
    }
  }

  std::size_t out_column(const Layout& l, const Line& line, std::size_t p) const {
    const std::size_t raw = raw_column(l, line, p);
    const std::size_t column = l.left ? raw : (raw == 0 ? 0 : raw - 1);
    return std::min(column, l.columns == 0 ? 0 : l.columns - 1);
  }

  // Every cell of the line holds text.
  bool full(const Layout& l, const Line& line) const {
    std::set<std::size_t> filled;
    for (std::size_t p = 0; p < line.pieces.size(); ++p)
      if (!line.pieces[p].text.empty()) filled.insert(out_column(l, line, p));
    return filled.size() >= l.columns;
  }

  // The rows of a table, from its groups of content lines between rules.
  void decide_rows(Layout& l, const std::vector<Line>& table) const {
    l.ruled = false;
    l.cut_only = false;
    l.heading_rule = SIZE_MAX;
    l.continued = false;
    l.wraps = false;
    l.nested = false;
    if (settings.one_line || l.spaced) return;
    struct Group {
      std::vector<const Line*> lines;
      std::size_t rule_after = SIZE_MAX;
    };
    std::vector<Group> groups(1);
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (table[i].kind == Kind::rule) {
        if (!groups.back().lines.empty()) {
          groups.back().rule_after = i;
          groups.emplace_back();
        }
        continue;
      }
      groups.back().lines.push_back(&table[i]);
    }
    if (groups.back().lines.empty()) groups.pop_back();
    // Groups at the top whose every line spans the table (titles, notes)
    // are left out: they tell nothing of the rows.
    while (!groups.empty() && std::all_of(groups[0].lines.begin(), groups[0].lines.end(),
                                          [&](const Line* line) { return spans(l, *line); }))
      groups.erase(groups.begin());
    const std::size_t first_rule = groups.empty() ? SIZE_MAX : groups[0].rule_after;
    // A later line of a group goes on with the row above as wrapped text, is
    // full, or is neither (a row drawn on several lines).
    bool block = false, single = false, drawn = false, heading_wrapped = false, nested = false;
    // A body line going on as wrapped text, or leaving the first cell empty
    // under a row that leaves it empty: the body draws records line by line.
    bool loose = false;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const auto& group = groups[g].lines;
      bool any_full = false, any_drawn = false, wrapped = false;
      std::size_t row = 0;
      for (std::size_t i = 1; i < group.size(); ++i) {
        const bool f = full(l, *group[i]);
        wrapped |= !f;
        const std::vector<const Line*> above(group.begin() + static_cast<std::ptrdiff_t>(row),
                                             group.begin() + static_cast<std::ptrdiff_t>(i));
        const bool on = goes_on(l, above, *group[i]);
        // A body line going on with text under an empty cell of the line
        // above: the body holds nested items, and no line wraps.
        if (on && g > 0 && !under_text(l, *group[i - 1], *group[i])) nested = true;
        if (on || (spans(l, *group[i - 1]) && spans(l, *group[i]))) {
          if (on && g > 0 && first_cell(l, *above[0])) loose = true;
          continue;
        }
        // Full, or text in the first cell and in a cell the row above leaves
        // empty: a record of its own; else perhaps a line of a drawn row.
        if (f || (first_cell(l, *above[0]) && first_cell(l, *group[i]) &&
                  !covered(l, above, *group[i]))) {
          any_full = true;
        } else if (first_cell(l, *above[0]) || first_cell(l, *group[i])) {
          any_drawn = true;
        } else if (g > 0) {
          loose = true;
        }
        row = i;
      }
      // In one column every line is full: that tells nothing of records.
      if (g > 0 && any_full && l.columns > 1) block = true;
      if (any_drawn && !any_full) drawn = true;
      if (g > 0 && group.size() == 1) single = true;
      if (g == 0) heading_wrapped = group.size() >= 2 && wrapped;
    }
    l.nested = nested;
    const std::size_t between = groups.empty() ? 0 : groups.size() - 1;
    if (between == 0) {
      // A box of one column drawn for a full-width font is a note: one row.
      // So is a table whose only rules between lines are drawn across some
      // of their cells: they cut the row into records.
      bool cut = false;
      for (const Group& group : groups)
        for (const Line* line : group.lines)
          for (const Piece& piece : line->pieces) cut |= piece.rule;
      l.cut_only = cut;
      l.ruled = cut || l.open_box ||
                (l.columns == 1 && l.boxed &&
                 (l.other_width != (encoding == Encoding::cp932) || l.drifting));
      l.continued = !l.ruled;
      return;
    }
    // A rule across some cells of a body line marks rows too.
    bool cut = false;
    for (std::size_t g = 1; g < groups.size(); ++g)
      for (const Line* line : groups[g].lines)
        for (const Piece& piece : line->pieces) cut |= piece.rule;
    if ((between >= 2 && !(block && (single || loose) && !drawn)) || cut) {
      l.ruled = true;
      return;
    }
    l.heading_rule = first_rule;
    l.continued = true;
    // Under a heading of several lines, a body line that is not full goes on.
    l.wraps = between == 1 && heading_wrapped;
  }

  // Tells whether a line goes on with the row above, in a table read a row a
  // line, or both it and the line above span the table (a title or a note).
  bool continues(const std::vector<const Line*>& row, const Line& next) const {
    return (spans(layout, *row.back()) && spans(layout, next)) ||
           (layout.continued && goes_on(layout, row, next));
  }

  // A content line with two bars, at the first bound and at or past the last,
  // in a table of several columns read by positions.
  bool spans(const Layout& l, const Line& line) const {
    if (l.in_order)
      return l.drifting && l.k > 2 && line.kind == Kind::content && line.marks.size() == 2;
    return line.kind == Kind::content && l.columns > 1 && line.marks.size() == 2 &&
           raw_column(l, line, 1) == 1 && raw_column(l, line, 2) >= l.bounds.size();
  }

  bool first_cell(const Layout& l, const Line& line) const {
    for (std::size_t p = 0; p < line.pieces.size(); ++p)
      if (!line.pieces[p].text.empty() && out_column(l, line, p) == 0) return true;
    return false;
  }

  // Tells whether a line goes on with the row above, as wrapped text does.
  // A line after one that marks a cell's line going on (psql's +) goes on too.
  bool goes_on(const Layout& l, const std::vector<const Line*>& row, const Line& next) const {
    for (std::size_t p = 0; p < row.back()->pieces.size(); ++p) {
      const Piece& piece = row.back()->pieces[p];
      const unsigned padded = p == 0 ? 1 : row.back()->marks[p - 1] + 2;  // psql pads cells
      if (!piece.text.empty() && piece.column >= padded && marked(l, *row.back(), p)) return true;
    }
    if (l.wraps) return !full(l, next) && covered(l, row, next);
    if (!first_cell(l, *row[0]) || first_cell(l, next)) return false;
    return covered(l, row, next) && !l.nested;
  }

  // Tells whether every piece of text of a line stands under a cell with
  // text of the line above it.
  bool under_text(const Layout& l, const Line& above, const Line& next) const {
    return covered(l, {&above}, next);
  }

  // Tells whether every piece of text of a line stands under a cell of the
  // row above with text (a piece covers the columns up to the next piece).
  bool covered(const Layout& l, const std::vector<const Line*>& row, const Line& next) const {
    std::vector<bool> cover(l.columns, false);
    for (const Line* line : row) {
      for (std::size_t p = 0; p < line->pieces.size(); ++p) {
        if (line->pieces[p].text.empty()) continue;
        const std::size_t from = out_column(l, *line, p);
        const bool last_piece = p + 1 == line->pieces.size();
        std::size_t to = last_piece ? l.columns : out_column(l, *line, p + 1);
        if (!last_piece && l.in_order) to = from + 1;
        if (p == 1 && l.in_order && spans(l, *line)) to = l.columns;  // across the table
        to = std::max(to, from + 1);
        for (std::size_t c = from; c < to && c < cover.size(); ++c) cover[c] = true;
      }
    }
    for (std::size_t p = 0; p < next.pieces.size(); ++p)
      if (!next.pieces[p].text.empty() && !cover[out_column(l, next, p)]) return false;
    return true;
  }

  // A + that ends a content line in the frame's last column, where the
  // rules above and below it end, is its right border: a bar.
  void close_borders(const Layout& l, std::vector<Line>& table) const {
    if (!l.right_border) return;
    for (std::size_t i = 0; i < table.size(); ++i) {
      Line& line = table[i];
      if (line.kind != Kind::content) continue;
      std::size_t above = i, below = i;
      while (above > 0 && table[above - 1].kind != Kind::rule) --above;
      while (below < table.size() && table[below].kind != Kind::rule) ++below;
      if (above == 0 || below == table.size() || table[above - 1].reach_last != l.frame_last ||
          table[below].reach_last != l.frame_last)
        continue;
      std::vector<Char>& text = line.pieces.back().text;
      if (text.empty() || text.back().bytes != "+") continue;
      const Char& plus = text.back();
      const unsigned column = l.other_width ? plus.other_column : plus.column;
      const unsigned other = l.other_width ? plus.column : plus.other_column;
      if (column != l.frame_last) continue;
      text.pop_back();
      while (!text.empty() && (text.back().bytes == " " || text.back().bytes == "\t"))
        text.pop_back();
      if (text.empty()) line.pieces.back() = Piece{};
      line.marks.push_back(column);
      line.other_marks.push_back(other);
      line.pieces.emplace_back();
    }
  }

  // Without a rule, a line whose bars all come in pairs side by side (Jira's
  // heading: || a || b ||) has one bar for each pair, at its first.
  static void merge_doubled_bars(std::vector<Line>& table) {
    if (std::any_of(table.begin(), table.end(), [](const Line& x) { return x.kind == Kind::rule; }))
      return;
    for (Line& line : table) {
      const std::size_t n = line.marks.size();
      if (n < 4 || n % 2 != 0) continue;
      bool doubled = true;
      for (std::size_t k = 0; k < n; k += 2)
        doubled &= line.marks[k + 1] == line.marks[k] + 1 &&
                   line.other_marks[k + 1] == line.other_marks[k] + 1 &&
                   line.pieces[k + 1].text.empty();
      if (!doubled) continue;
      std::vector<unsigned> marks, other_marks;
      std::vector<Piece> pieces;
      for (std::size_t k = 0; k < n; k += 2) {
        marks.push_back(line.marks[k]);
        other_marks.push_back(line.other_marks[k]);
      }
      for (std::size_t p = 0; p <= n; p += 2) pieces.push_back(line.pieces[p]);
      line.marks = marks;
      line.other_marks = other_marks;
      line.pieces = pieces;
    }
  }

  // Two bars side by side at a column where an ASCII rule has two junctions
  // side by side, when every rule reaching there has them too and every
  // content line two bars with nothing between (at the column in either
  // width, side by side in both): one bar, the first.
  static void merge_bar_pairs(std::vector<Line>& table) {
    const auto pair_at = [](const Line& line, unsigned at) -> std::optional<std::size_t> {
      for (std::size_t k = 0; k + 1 < line.marks.size(); ++k) {
        if (line.marks[k] != at && line.other_marks[k] != at) continue;
        const bool side_by_side = line.marks[k + 1] == line.marks[k] + 1 &&
                                  line.other_marks[k + 1] == line.other_marks[k] + 1;
        const bool empty = line.kind != Kind::content || line.pieces[k + 1].text.empty();
        if (side_by_side && empty) return k;
        return std::nullopt;
      }
      return std::nullopt;
    };
    for (std::size_t r = 0; r < table.size(); ++r) {
      if (table[r].kind != Kind::rule || table[r].unicode || table[r].pipe) continue;
      for (std::size_t k = 0; k + 1 < table[r].marks.size(); ++k) {
        if (table[r].marks[k + 1] != table[r].marks[k] + 1) continue;
        const unsigned at = table[r].marks[k];
        bool all = true, content = false;
        for (const Line& line : table) {
          if (line.kind == Kind::rule && (at < line.reach_first || at > line.reach_last)) continue;
          if (line.kind == Kind::content) content = true;
          if (!pair_at(line, at)) all = false;
        }
        if (!all || !content) continue;
        for (Line& line : table) {
          const std::optional<std::size_t> j = pair_at(line, at);
          if (!j) continue;
          line.marks.erase(line.marks.begin() + static_cast<std::ptrdiff_t>(*j + 1));
          line.other_marks.erase(line.other_marks.begin() + static_cast<std::ptrdiff_t>(*j + 1));
          if (line.kind == Kind::content)
            line.pieces.erase(line.pieces.begin() + static_cast<std::ptrdiff_t>(*j + 1));
        }
      }
    }
  }

  // Content lines from the first on above the first rule (with a junction,
  // not Markdown's) none of whose bars stands within kGridSnapColumns of one
  // of its junctions, in either width, are no part of the table.
  static void leave_out_lines_above(std::vector<Line>& table) {
    std::size_t r = 0;
    while (r < table.size() && table[r].kind != Kind::rule) ++r;
    if (r == table.size() || table[r].pipe || table[r].marks.empty()) return;
    const auto off = [&](const Line& line) {
      const auto near = [](unsigned a, unsigned b) { return (a > b ? a - b : b - a) <= 2; };
      for (std::size_t k = 0; k < line.marks.size(); ++k)
        for (std::size_t j = 0; j < table[r].marks.size(); ++j)
          if (near(line.marks[k], table[r].marks[j]) ||
              near(line.other_marks[k], table[r].other_marks[j]))
            return false;
      return true;
    };
    std::size_t n = 0;
    while (n < r && off(table[n])) ++n;
    table.erase(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(n));
  }

  // Columns set apart by spaces: where no rule has a junction over piece p
  // and every content line has text there, the columns that no line of two
  // runs or more (set apart by two blank columns) fills, two or more of them
  // in a row, between text, are gaps; two such lines at least, none with a
  // run ending in . , ; : ! ? or a + alone after a gap. Each line gets a bar
  // at each gap's first column, but one with a word across a gap and the
  // lines of a first group whose every piece is one run, other groups below.
  bool split_at_gaps(Layout& l, std::vector<Line>& table) const {
    using Run = std::pair<unsigned, unsigned>;  // display columns [first, last)
    const auto col = [&](const Char& c) { return l.other_width ? c.other_column : c.column; };
    const auto wid = [&](const Char& c) { return l.other_width ? c.other_width : c.width; };
    const auto words_of = [&](const Piece& piece) { return words_in(piece, l.other_width); };
    const auto runs_apart = [](const std::vector<Run>& w) {
      for (std::size_t i = 1; i < w.size(); ++i)
        if (w[i].first >= w[i - 1].second + 2) return true;
      return false;
    };
    std::vector<std::size_t> contents;
    for (std::size_t i = 0; i < table.size(); ++i)
      if (table[i].kind == Kind::content) contents.push_back(i);
    if (contents.size() < 2) return false;
    const std::vector<unsigned> marks = table[contents[0]].marks;
    if (marks.size() < 2) return false;
    for (std::size_t i : contents)
      if (table[i].marks != marks) return false;
    std::map<std::size_t, std::vector<unsigned>> gaps;  // by piece: each gap's first column
    for (std::size_t p = 1; p < marks.size(); ++p) {
      bool open = true;
      for (const Line& line : table)
        if (line.kind == Kind::rule)
          for (unsigned j : line.marks) open &= j <= marks[p - 1] + 2 || j + 2 >= marks[p];
      bool text = true;
      for (std::size_t i : contents)
        text &= !table[i].pieces[p].text.empty() && !table[i].pieces[p].rule;
      if (!open || !text) continue;
      std::set<unsigned> filled;
      std::size_t split_lines = 0;
      bool prose = false;
      for (std::size_t i : contents) {
        const Piece& piece = table[i].pieces[p];
        const std::vector<Run> w = words_of(piece);
        if (!runs_apart(w)) continue;
        ++split_lines;
        for (const Run& r : w)
          for (unsigned c = r.first; c < r.second; ++c) filled.insert(c);
        // The last character of each run that another follows, and what follows it.
        for (std::size_t k = 0; k + 1 < piece.text.size(); ++k) {
          if (piece.text[k].space || !piece.text[k + 1].space) continue;
          std::size_t n = k + 1;
          while (piece.text[n].space) ++n;
          if (col(piece.text[n]) < col(piece.text[k]) + wid(piece.text[k]) + 2) continue;
          if (std::string(".,;:!?").find(piece.text[k].bytes) != std::string::npos &&
              piece.text[k].bytes.size() == 1)
            prose = true;
          if (piece.text[n].bytes == "+" && (n + 1 == piece.text.size() || piece.text[n + 1].space))
            prose = true;
        }
      }
      if (split_lines < 2 || prose || filled.empty()) continue;
      std::vector<unsigned> found;
      for (unsigned c = *filled.begin(); c <= *filled.rbegin(); ++c)
        if (!filled.count(c) && filled.count(c - 1) && !filled.count(c + 1)) found.push_back(c);
      if (!found.empty()) gaps[p] = found;
    }
    if (gaps.empty()) return false;
    // A first group of lines of one run each in every piece, with lines below: titles.
    std::size_t title_end = 0;
    {
      std::size_t i = 0;
      while (i < table.size() && table[i].kind == Kind::rule) ++i;
      std::size_t j = i;
      bool single = true;
      for (; j < table.size() && table[j].kind == Kind::content; ++j)
        for (std::size_t p = 1; p < marks.size(); ++p)
          single &= !runs_apart(words_of(table[j].pieces[p]));
      bool later = false;
      for (std::size_t k = j; k < table.size(); ++k) later |= table[k].kind == Kind::content;
      if (single && later && j > i) title_end = j;
    }
    l.gaps = gaps;
    l.gap_marks = marks.size();
    for (std::size_t i : contents)
      if (i >= title_end) split_line(l, table[i]);
    return true;
  }

  // Gives a content line a bar at each of the layout's gaps in a piece of
  // its, unless a word of that piece reaches across one.
  void split_line(const Layout& l, Line& line) const {
    const auto col = [&](const Char& c) { return l.other_width ? c.other_column : c.column; };
    const auto words_of = [&](const Piece& piece) { return words_in(piece, l.other_width); };
    using Run = std::pair<unsigned, unsigned>;

    std::vector<unsigned> new_marks, new_other;
    std::vector<Piece> new_pieces;
    for (std::size_t p = 0; p < line.pieces.size(); ++p) {
      if (p > 0) {
        new_marks.push_back(line.marks[p - 1]);
        new_other.push_back(line.other_marks[p - 1]);
      }
      const Piece& piece = line.pieces[p];
      const auto at = l.gaps.find(p);
      bool across = false;
      if (at != l.gaps.end())
        for (const Run& w : words_of(piece))
          for (unsigned g : at->second) across |= w.first < g + 2 && w.second > g;
      if (at == l.gaps.end() || across) {
        new_pieces.push_back(piece);
        continue;
      }
      // Each part: the characters from its first word to its last.
      const std::vector<unsigned>& cut = at->second;
      std::vector<Piece> parts(cut.size() + 1);
      for (const Char& c : piece.text) {
        const std::size_t k = static_cast<std::size_t>(
            std::upper_bound(cut.begin(), cut.end(), col(c)) - cut.begin());
        if (parts[k].text.empty() && c.space) continue;
        parts[k].text.push_back(c);
      }
      for (std::size_t k = 0; k < parts.size(); ++k) {
        Piece& part = parts[k];
        while (!part.text.empty() && part.text.back().space) part.text.pop_back();
        if (!part.text.empty()) {
          part.column = col(part.text.front());
          part.other_column =
              l.other_width ? part.text.front().column : part.text.front().other_column;
        }
        new_pieces.push_back(part);
        if (k < cut.size()) {
          // The gap in the other width: as far from the last character before it.
          unsigned other = cut[k];
          for (std::size_t c = 0; c < part.text.size(); ++c) {
            const Char& ch = part.text[c];
            if (ch.space || (c > 0 && !part.text[c - 1].space)) continue;
            other = (l.other_width ? ch.column : ch.other_column) + (cut[k] - col(ch));
          }
          new_marks.push_back(cut[k]);
          new_other.push_back(other);
        }
      }
    }
    line.marks = new_marks;
    line.other_marks = new_other;
    line.pieces = new_pieces;
  }

  // A rule that starts with the comment mark of every content line, run into
  // its first arm (---+--- behind --), reaches from past the mark.
  void run_marks_into_rules(std::vector<Line>& table) const {
    std::string shared;
    unsigned column = 0;
    bool content = false;
    for (const Line& line : table) {
      if (line.kind != Kind::content) continue;
      const std::size_t end = comment_mark(line.text, encoding);
      const std::string_view ideographic = encoding == Encoding::utf8 ? "\xE3\x80\x80" : "\x81\x40";
      std::size_t begin = 0;
      unsigned at = 0;
      while (begin < line.text.size()) {
        if (line.text[begin] == ' ' || line.text[begin] == '\t') {
          at = line.text[begin] == '\t' ? (at / 8 + 1) * 8 : at + 1;
          ++begin;
        } else if (std::string_view(line.text).substr(begin).starts_with(ideographic)) {
          at += 2;
          begin += ideographic.size();
        } else {
          break;
        }
      }
      if (end == 0 || begin >= end || end - begin > 3) return;
      const std::string mark = line.text.substr(begin, end - begin);
      if (content && (mark != shared || at != column)) return;
      shared = mark;
      column = at;
      content = true;
    }
    if (!content) return;
    const auto size = static_cast<unsigned>(shared.size());
    for (Line& line : table) {
      if (line.kind != Kind::rule || line.marks.empty()) continue;
      const std::size_t begin = line.text.find_first_not_of(" \t");
      if (begin == std::string::npos || line.text.compare(begin, shared.size(), shared) != 0 ||
          std::string_view("-/#;*'%!").find(shared[0]) == std::string_view::npos)
        continue;
      if (line.reach_first != column || line.other_reach_first != column ||
          line.marks.front() < column + size || line.other_marks.front() < column + size)
        continue;
      line.reach_first = line.other_reach_first = column + size;
    }
  }

  Layout learn(std::vector<Line>& table, bool swapped = false) const {
    Layout l;
    run_marks_into_rules(table);
    for (const Line& line : table) {
      if (line.kind == Kind::rule)
        l.rule_first = std::min({l.rule_first, line.reach_first, line.other_reach_first});
    }
    for (Line& line : table) take_in_mark(line, l.rule_first, encoding);
    leave_out_lines_above(table);
    merge_doubled_bars(table);
    merge_bar_pairs(table);
    l.other_width = decide_width(table) != swapped;
    frame(l, table);
    close_borders(l, table);
    // A rule between two lines with a bar standing alone inside the frame:
    // a cell spanning the rows beside it, a rule across each cell of its reach.
    unsigned rules_first = kNone, rules_last = 0;
    // The rules as they stand before any becomes a line with cells.
    std::vector<std::size_t> rules_at_start;
    for (std::size_t r = 0; r < table.size(); ++r)
      if (table[r].kind == Kind::rule) rules_at_start.push_back(r);
    for (const Line& line : table)
      if (line.kind == Kind::rule) {
        rules_first = std::min(rules_first, line.reach_first);
        rules_last = std::max(rules_last, line.reach_last);
      }
    for (std::size_t i = 1; i + 1 < table.size() && !settings.one_line; ++i) {
      Line& line = table[i];
      if (line.kind != Kind::rule) continue;
      const bool left = line.outer_left != kNone && line.outer_left >= l.frame_first;
      const bool right = line.outer_right != kNone && line.outer_right <= l.frame_last;
      // Or a gap in the rule between two junctions: the cells in it span the rows.
      const bool gap = !line.unicode && line.split_left != kNone;
      // Or a rule starting (ending) at a junction more than two columns inside
      // the others' reach, with text or a bar beside it there on a line next
      // to it: the columns beside it span the rows.
      const auto beside = [&](const Line& next, bool on_left) {
        if (next.kind != Kind::content) return false;
        const auto out = [&](unsigned at) {
          return on_left ? at + 2 < line.reach_first : at > line.reach_last + 2;
        };
        // The outer bar on that side is no sign: a frame drawn wide there.
        for (std::size_t k = 0; k < next.marks.size(); ++k)
          if (k != (on_left ? 0 : next.marks.size() - 1) && out(next.marks[k])) return true;
        for (const Piece& piece : next.pieces)
          if (!piece.text.empty() && out(piece.column)) return true;
        return false;
      };
      // At a junction of a rule that reaches past it on that side.
      const auto under_junction = [&](unsigned at, bool on_left) {
        for (std::size_t r : rules_at_start) {
          const Line& rule = table[r];
          if (on_left ? rule.reach_first + 2 >= at : rule.reach_last <= at + 2) continue;
          for (const unsigned j : rule.marks)
            if ((j > at ? j - at : at - j) <= 2) return true;
        }
        return false;
      };
      const bool short_left = !line.marks.empty() && line.marks.front() == line.reach_first &&
                              under_junction(line.reach_first, true) &&
                              line.reach_first > rules_first + 2 &&
                              (beside(table[i - 1], true) || beside(table[i + 1], true));
      const bool short_right = !line.marks.empty() && line.marks.back() == line.reach_last &&
                               under_junction(line.reach_last, false) &&
                               line.reach_last + 2 < rules_last &&
                               (beside(table[i - 1], false) || beside(table[i + 1], false));
      if (!left && !right && !gap && !short_left && !short_right) continue;
      line.kind = Kind::content;
      line.pieces.assign(line.marks.size() + 1, Piece{});
      for (std::size_t p = 1; p < line.marks.size(); ++p)
        line.pieces[p].rule =
            line.marks[p - 1] >= line.reach_first && line.marks[p] <= line.reach_last &&
            !(gap && line.marks[p - 1] >= line.split_left && line.marks[p] <= line.split_right);
      // Past the first or last junction, when the rule goes on there.
      if (!line.marks.empty()) {
        line.pieces.front().rule = line.reach_first + 1 < line.marks.front();
        line.pieces.back().rule = line.reach_last > line.marks.back() + 1;
      }
    }
    l.spaced = split_at_gaps(l, table);
    std::vector<std::size_t> contents, rules;
    bool text = false;
    for (std::size_t i = 0; i < table.size(); ++i) {
      (table[i].kind == Kind::rule ? rules : contents).push_back(i);
      for (const Piece& p : table[i].pieces) text |= !p.text.empty();
    }
    l.rule = !rules.empty();
    l.boxed =
        std::any_of(rules.begin(), rules.end(), [&](std::size_t i) { return table[i].unicode; });
    l.pipe = !rules.empty() &&
             std::all_of(rules.begin(), rules.end(), [&](std::size_t i) { return table[i].pipe; });
    l.text = text;
    if (contents.empty()) return l;
    const std::size_t k = table[contents[0]].marks.size();
    bool regular = true;
    std::size_t most = 0;
    for (std::size_t i : contents) {
      regular &= table[i].marks.size() == k;
      most = std::max(most, table[i].marks.size());
    }
    for (std::size_t i : rules) regular &= table[i].marks.size() == k;
    // Bars alone, no rule: two lines or more, each with a bar first and last
    // and two cells or more between, read in the order of their bars.
    if (rules.empty() && regular && contents.size() >= 2 && k >= 3 &&
        std::all_of(contents.begin(), contents.end(), [&](std::size_t i) {
          return table[i].pieces.front().text.empty() && table[i].pieces.back().text.empty();
        }))
      l.rule = true;
    // Bars between the columns alone, no frame: three lines or more with two
    // bars or more, or two lines under a rule of dashes; cells padded.
    bool spaced = false, padded = false;
    // Bars after the columns alone (taos): under a rule of dashes only, two bars or more.
    if (rules.empty() && regular && !l.rule && inner_run(spaced, padded) && spaced && padded &&
        (!run_last_text() ? dash_rules > 0 && k >= 2 && contents.size() >= 2
         : dash_rules > 0 ? contents.size() >= 2
                          : k >= 2 && contents.size() >= 3))
      l.rule = true;
    l.in_order = regular;
    l.k = k;
    if (!regular) {
      // Drawn for a proportional font: rules that divide columns all with j
      // junctions, the others two; every content line j bars or two, first
      // and last; a bar more than two columns off its rank's junction of the first such rule.
      std::vector<std::size_t> dividing;
      for (std::size_t i : rules)
        if (table[i].marks.size() != 2) dividing.push_back(i);
      const std::size_t j = dividing.empty() ? 0 : table[dividing[0]].marks.size();
      bool drifts = j >= 3 && std::all_of(dividing.begin(), dividing.end(), [&](std::size_t i) {
                      return table[i].marks.size() == j;
                    });
      bool off = false;
      for (std::size_t i : contents) {
        const Line& c = table[i];
        drifts &= (c.marks.size() == j || c.marks.size() == 2) && c.pieces.front().text.empty() &&
                  c.pieces.back().text.empty();
        if (!drifts) continue;
        // A line of two bars against the first junction and the last.
        for (std::size_t r = 0; r < c.marks.size(); ++r) {
          const unsigned a = c.marks[r],
                         b = table[dividing[0]].marks[c.marks.size() == j || r == 0 ? r : j - 1];
          off |= (a > b ? a - b : b - a) > 2;
        }
      }
      // Some line has a bar for each junction.
      drifts &= std::any_of(contents.begin(), contents.end(),
                            [&](std::size_t i) { return table[i].marks.size() == j; });
      if (drifts && off) {
        l.in_order = true;
        l.k = j;
        l.drifting = true;
      } else {
        align_to_rules(table);
        snap_bounds(l, table);
      }
    }
    place(l, table);
    if (regular && k == 2 && l.boxed && l.columns == 1)
      l.drifting = std::any_of(contents.begin(), contents.end(), [&](std::size_t i) {
        const unsigned at = table[i].marks[1];
        return (at > l.frame_last ? at - l.frame_last : l.frame_last - at) > 2;
      });
    // A box of one column open on the right: ┌──┐ and └──┘ around lines of a
    // bar on the left edge and text after it.
    l.open_box =
        l.boxed && l.left_border && l.right_border && l.columns == 1 && rules.size() == 2 &&
        table.size() >= 3 && rules[0] == 0 && rules[1] == table.size() - 1 &&
        std::all_of(rules.begin(), rules.end(),
                    [&](std::size_t i) {
                      const Line& r = table[i];
                      return r.reach_first == l.frame_first && r.reach_last == l.frame_last &&
                             r.marks == std::vector<unsigned>{l.frame_first, l.frame_last};
                    }) &&
        std::all_of(contents.begin(), contents.end(), [&](std::size_t i) {
          const Line& c = table[i];
          return c.marks.size() == 1 && c.marks[0] == l.frame_first &&
                 c.pieces.front().text.empty();
        });
    l.shape = most >= 2 || l.columns >= 2 || l.open_box;
    l.table = l.rule && l.text && l.shape;
    decide_rows(l, table);
    if (regular || !l.table) return l;
    // Read by positions, the records of these lines would pass the cells a
    // table may hold: read in order instead, by the commonest number of bars.
    std::size_t rows = 0;
    for (std::size_t i : contents) {
      const bool grouped = l.ruled || (l.heading_rule != SIZE_MAX && i < l.heading_rule);
      const bool starts_row = i == 0 || table[i - 1].kind == Kind::rule;
      if (!grouped || starts_row) ++rows;
    }
    std::size_t table_bytes = 0;
    for (const Line& line : table) table_bytes += line.raw + 1;
    if (!l.pipe && rows * l.columns <= kCellsPerByte * table_bytes + kFreeCells) return l;
    std::map<std::size_t, std::size_t> lines_with;  // bars: lines
    for (std::size_t i : contents) ++lines_with[table[i].marks.size()];
    std::size_t best = 0, best_lines = 0;
    for (const auto& [bars, n] : lines_with) {
      if (n > best_lines) {
        best = bars;
        best_lines = n;
      }
    }
    // A Markdown table has the columns of its delimiter row (its first rule)
    // when that has more bars, as long as its records stay within the cells.
    if (l.pipe) {
      const std::size_t delimiter = table[rules.front()].marks.size();
      if (delimiter > best && rows * (delimiter + 1) <= kCellsPerByte * table_bytes + kFreeCells) {
        best = delimiter;
        l.drifting = false;  // its short rows are no lines across the table
      }
    }
    l.in_order = true;
    l.k = best;
    l.bounds.clear();
    place(l, table);
    decide_rows(l, table);
    return l;
  }

  // Tells whether piece p of a line ends in a + right before the bar after
  // it, or, the last piece, in the frame's last column: psql's mark of a
  // cell's line that goes on below.
  bool marked(const Line& line, std::size_t p) const { return marked(layout, line, p); }
  bool marked(const Layout& l, const Line& line, std::size_t p) const {
    const std::vector<Char>& text = line.pieces[p].text;
    // Box-drawing rules: psql's Unicode style, which marks with ↵, not +.
    if (l.boxed || text.empty() || text.back().bytes != "+") return false;
    const unsigned at = l.other_width ? text.back().other_column : text.back().column;
    if (p < line.marks.size()) return at + 1 == line.marks[p];
    return l.framed && at == l.frame_last;
  }

  std::string joined(const std::vector<const Piece*>& given, const std::vector<bool>& marks) const {
    // psql's + after a space, or where psql marks it, at the end of a line
    // of a cell that goes on: it goes (not in a table of box-drawing rules).
    std::vector<Piece> trimmed;
    for (std::size_t i = 0; i < given.size(); ++i) {
      Piece p = *given[i];
      const std::size_t n = p.text.size();
      if (!layout.boxed && i + 1 < given.size() && n >= 2 && p.text[n - 1].bytes == "+" &&
          (marks[i] || p.text[n - 2].bytes == " " || p.text[n - 2].bytes == "\t")) {
        p.text.pop_back();
        while (!p.text.empty() && (p.text.back().bytes == " " || p.text.back().bytes == "\t"))
          p.text.pop_back();
      }
      trimmed.push_back(std::move(p));
    }
    // Box-drawing characters two columns wide: a piece indented right of the
    // cell's first goes on with the one before, with nothing between.
    // A table without box-drawing characters is drawn for no font width.
    const bool full_width = layout.boxed && layout.other_width != (encoding == Encoding::cp932);
    std::string cell;
    const Piece* previous = nullptr;
    for (const Piece& piece_ : trimmed) {
      const Piece* piece = &piece_;
      if (previous) {
        if (settings.join) {
          cell += *settings.join;
        } else if (full_width && piece->column > trimmed[0].column) {
        } else if (!(previous->text.back().unspaced && piece->text.front().unspaced)) {
          cell += '\n';
        }
      }
      for (std::size_t i = 0; i < piece->text.size(); ++i) {
        const bool escape = layout.pipe && piece->text[i].bytes == "\\" &&
                            i + 1 < piece->text.size() && piece->text[i + 1].bytes == "|";
        if (!escape) cell += piece->text[i].bytes;
      }
      previous = piece;
    }
    return cell;
  }

  void fail(Failure failure, std::uint64_t line) {
    outcome.failure = failure;
    outcome.line = line;
    failed = true;
  }

  // Counts the cells of a record; false, and failed, when the table may not hold them.
  bool count_cells(std::uint64_t line) {
    if (cells + layout.columns > kCellsPerByte * bytes + kFreeCells) {
      fail(Failure::too_many_cells, line);
      return false;
    }
    cells += layout.columns;
    return true;
  }

  // Writes a row: a record for each band that rules across some of its
  // cells cut it into, when they do; a band without text, or, in the table's
  // first row, with text in its first column alone (unless such rules alone
  // cut the table), joins the band above.
  void write(const std::vector<const Line*>& row) {
    const bool first = first_row;
    first_row = false;
    std::map<const Piece*, std::size_t> band;  // by piece with text
    std::vector<std::size_t> band_of(layout.columns, 0);
    // Whether a column holds text in its band, and in the line above.
    std::vector<bool> holds(layout.columns, false), above(layout.columns, false);
    const auto column_of = [&](const Line& line, std::size_t p) {
      return std::min(out_column(layout, line, p), layout.columns - 1);
    };
    std::size_t bands = 1;
    for (const Line* line : row) {
      const bool cuts =
          !settings.one_line && std::any_of(line->pieces.begin(), line->pieces.end(),
                                            [](const Piece& piece) { return piece.rule; });
      // A label on a line that rules off other columns, under a cell with
      // text and a blank line: a new cell, in the band the rule starts.
      for (std::size_t p = 0; p < line->pieces.size() && cuts && layout.columns > 0; ++p) {
        const std::size_t c = column_of(*line, p);
        if (line->pieces[p].text.empty() || !holds[c] || above[c]) continue;
        band_of[c] = bands;
        holds[c] = false;
      }
      bool cut = false;
      for (std::size_t p = 0; p < line->pieces.size() && !settings.one_line; ++p) {
        if (!line->pieces[p].rule) continue;
        const std::size_t from = out_column(layout, *line, p);
        const bool last_piece = p + 1 == line->pieces.size();
        std::size_t to = last_piece ? layout.columns : out_column(layout, *line, p + 1);
        if (layout.in_order) to = from + 1;
        to = std::max(to, from + 1);
        for (std::size_t c = from; c < to && c < layout.columns; ++c) {
          band_of[c] = bands;
          holds[c] = false;
        }
        cut = true;
      }
      if (cut) ++bands;
      above.assign(layout.columns, false);
      for (std::size_t p = 0; p < line->pieces.size(); ++p)
        if (!line->pieces[p].text.empty()) {
          band[&line->pieces[p]] = band_of[out_column(layout, *line, p)];
          if (layout.columns > 0) holds[column_of(*line, p)] = above[column_of(*line, p)] = true;
        }
    }
    std::vector<std::size_t> target(bands, 0);
    for (std::size_t b = 1; b < bands; ++b) {
      bool beyond = false;
      for (const Line* line : row)
        for (std::size_t p = 0; p < line->pieces.size(); ++p)
          if (!line->pieces[p].text.empty() && band[&line->pieces[p]] == b &&
              (layout.cut_only || !first || out_column(layout, *line, p) > 0))
            beyond = true;
      target[b] = beyond ? b : target[b - 1];
    }
    for (std::size_t b = 0; b < bands; ++b) {
      if (target[b] != b) continue;
      std::vector<Line> kept;
      for (const Line* line : row) {
        Line copy = *line;
        for (std::size_t p = 0; p < copy.pieces.size(); ++p)
          if (!copy.pieces[p].text.empty() && target[band[&line->pieces[p]]] != b)
            copy.pieces[p] = Piece{};
        kept.push_back(std::move(copy));
      }
      std::vector<const Line*> lines_of_band;
      for (const Line& line : kept) lines_of_band.push_back(&line);
      write_record(lines_of_band);
    }
  }

  void write_record(const std::vector<const Line*>& row) {
    if (failed) return;
    bool text = false;
    for (const Line* line : row)
      for (const Piece& piece : line->pieces) text |= !piece.text.empty();
    if (awaiting_text) {
      if (!text) {
        ++empty_records;
        return;
      }
      awaiting_text = false;
      for (; empty_records > 0; --empty_records) {
        if (!count_cells(row[0]->number)) return;
        outcome.csv += std::string(layout.columns - 1, ',') + "\r\n";
        ++outcome.records;
      }
    }
    if (!count_cells(row[0]->number)) return;
    std::vector<std::vector<const Piece*>> by_column(layout.columns);
    std::vector<std::vector<bool>> marks_of(layout.columns);
    for (const Line* line : row) {
      for (std::size_t p = 0; p < line->pieces.size(); ++p) {
        if (line->pieces[p].text.empty()) continue;
        std::size_t raw = raw_column(layout, *line, p);
        std::size_t column = layout.left ? raw : (raw == 0 ? 0 : raw - 1);
        by_column[std::min(column, layout.columns - 1)].push_back(&line->pieces[p]);
        marks_of[std::min(column, layout.columns - 1)].push_back(marked(*line, p));
      }
    }
    std::string record;
    for (std::size_t c = 0; c < by_column.size(); ++c) {
      const std::string cell = joined(by_column[c], marks_of[c]);
      if (c > 0) record += ',';
      if (cell.find_first_of(",\"\r\n") == std::string::npos) {
        record += cell;
        continue;
      }
      record += '"';
      for (char ch : cell) {
        record += ch;
        if (ch == '"') record += '"';
      }
      record += '"';
    }
    outcome.csv += record + "\r\n";
    ++outcome.records;
  }

  // Writes the rows of a table learnt; unless last, keeps an unfinished row in pending.
  void write_rows(const std::vector<Line>& table, bool last) {
    std::vector<const Line*> row;
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (table[i].kind == Kind::rule) {
        if (!row.empty()) write(row);
        row.clear();
      } else if (layout.ruled || (layout.heading_rule != SIZE_MAX && i < layout.heading_rule)) {
        row.push_back(&table[i]);
      } else if (!row.empty() && continues(row, table[i])) {
        row.push_back(&table[i]);
      } else {
        // Lines of empty cells above a row's first line of text pad it.
        const auto empty = [](const Line* line) {
          return std::all_of(line->pieces.begin(), line->pieces.end(),
                             [](const Piece& p) { return p.text.empty(); });
        };
        const bool padding = !row.empty() && layout.continued && i > row.size() &&
                             table[i - row.size() - 1].kind == Kind::rule &&
                             std::all_of(row.begin(), row.end(), empty) && !empty(&table[i]);
        if (!row.empty() && !padding) write(row);
        row.clear();
        if (layout.continued || spans(layout, table[i])) {
          row.push_back(&table[i]);
        } else {
          write({&table[i]});
        }
      }
    }
    if (row.empty()) return;
    if (last) {
      write(row);
    } else {
      for (const Line* line : row) pending.push_back(*line);
    }
  }

  // Reads a run held whole: two tables side by side when the rules with a
  // gap overlap in it and every other rule stands wholly on one side, else one.
  void read_run(std::vector<Line>& table) {
    const bool swapped = decide_width(table);
    unsigned left_end = 0, right_start = kNone;
    bool rules = false;
    for (const Line& line : table) {
      if (line.kind != Kind::rule || line.split_left == kNone) continue;
      left_end = std::max(left_end, line.split_left);
      right_start = std::min(right_start, line.split_right);
      rules = true;
    }
    bool one_side = true;
    for (const Line& line : table)
      if (line.kind == Kind::rule && line.split_left == kNone &&
          !(line.reach_last <= left_end || line.reach_first >= right_start))
        one_side = false;
    if (!rules || left_end >= right_start || !one_side) {
      layout = learn(table, swapped);
      if (layout.table) write_rows(table, true);
      return;
    }
    for (int part = 0; part < 2 && !failed; ++part) {
      const unsigned low = part == 0 ? 0 : right_start, high = part == 0 ? left_end : kNone;
      std::vector<Line> sub;
      for (const Line& line : table) {
        std::size_t a = 0, b = line.marks.size();
        while (a < b && line.marks[a] < low) ++a;
        while (b > a && line.marks[b - 1] > high) --b;
        if (a == b) continue;
        Line kept = line;
        kept.marks.assign(line.marks.begin() + static_cast<std::ptrdiff_t>(a),
                          line.marks.begin() + static_cast<std::ptrdiff_t>(b));
        kept.other_marks.assign(line.other_marks.begin() + static_cast<std::ptrdiff_t>(a),
                                line.other_marks.begin() + static_cast<std::ptrdiff_t>(b));
        if (line.kind == Kind::content)
          kept.pieces.assign(line.pieces.begin() + static_cast<std::ptrdiff_t>(a),
                             line.pieces.begin() + static_cast<std::ptrdiff_t>(b + 1));
        if (line.kind == Kind::rule) {
          (part == 0 ? kept.reach_last : kept.reach_first) =
              part == 0 ? line.split_left : line.split_right;
          kept.outer_left = kept.outer_right = kNone;
        }
        sub.push_back(std::move(kept));
      }
      if (sub.empty()) continue;
      first_row = true;
      layout = learn(sub, swapped);
      if (layout.table) write_rows(sub, true);
    }
  }

  void end() {
    names_pending = false;
    one_name_held = false;
    if (!frozen && !lines.empty()) {
      read_run(lines);
    } else if (frozen && !passing && !pending.empty()) {
      std::vector<const Line*> row;
      for (const Line& line : pending) row.push_back(&line);
      write(row);
    }
    lines.clear();
    pending.clear();
    dash_rules = 0;
    dash_from = SIZE_MAX;
    held = 0;
    frozen = passing = awaiting_text = false;
    empty_records = bytes = cells = 0;
    first_row = true;
  }

  void stream(Line line) {
    if (passing) return;
    if (line.kind == Kind::rule) {
      if (!pending.empty()) {
        std::vector<const Line*> row;
        for (const Line& l : pending) row.push_back(&l);
        write(row);
      }
      pending.clear();
      return;
    }
    if (pending.size() >= kMaxRowLines) return fail(Failure::too_many_lines, line.number);
    take_in_mark(line, layout.rule_first, encoding);
    if (layout.framed) trim(layout, line);
    if (layout.spaced && line.marks.size() == layout.gap_marks) split_line(layout, line);
    pending.push_back(std::move(line));
    if (layout.ruled) return;
    std::vector<const Line*> row;
    for (std::size_t i = 0; i + 1 < pending.size(); ++i) row.push_back(&pending[i]);
    if (!row.empty() && !layout.spaced && continues(row, pending.back())) return;
    if (!row.empty()) {
      write(row);
      pending.erase(pending.begin(), pending.end() - 1);
    }
    if (!layout.continued && (layout.spaced || !spans(layout, pending.back()))) {
      write({&pending.back()});
      pending.clear();
    }
  }

  void add(Line line) {
    bytes += line.raw + 1;
    if (frozen) {
      if (layout.other_width) swap_width(line);
      return stream(std::move(line));
    }
    held += line.raw + 128 + 32 * line.marks.size();
    lines.push_back(std::move(line));
    if (held <= settings.hold_bytes) return;
    frozen = true;
    one_name_held = false;
    layout = learn(lines);
    // Empty rows so far: a table, if text comes.
    if (!layout.table && layout.rule && layout.shape) layout.table = awaiting_text = true;
    passing = !layout.table;
    if (!passing) write_rows(lines, false);
    lines.clear();
  }

  // The rule that starts a run has texts in its border: with the line after
  // it, they are the names of its columns, a content line under it ruled off
  // by the rule again, when that line has its bars under the rule's junctions
  // and the texts stand in two segments between them or more; else they are a
  // title, and a rule by its names alone is prose.
  void take_names(const Line& next) {
    names_pending = false;
    if (lines.size() != 1 || frozen) return;
    const Line rule = lines[0];
    const bool aligned = next.kind == Kind::content &&
                         (next.marks == rule.marks || next.other_marks == rule.other_marks);
    std::vector<Piece> segments(rule.marks.size() + 1);
    std::set<std::size_t> named;
    for (const Piece& name : rule.names) {
      std::size_t k = 0;  // the junctions left of it
      while (k < rule.marks.size() && rule.marks[k] < name.column) ++k;
      if (k == 0 || k == rule.marks.size()) continue;
      named.insert(k);
      Piece& piece = segments[k];
      if (piece.text.empty()) {
        piece = name;
      } else {
        // Two texts in one segment: all of the border from the first to the last.
        std::vector<Char> chars = characters_of(rule.text, encoding);
        std::size_t a = 0;
        while (chars[a].column != piece.column) ++a;
        std::size_t b = a;
        while (chars[b].column != name.text.back().column) ++b;
        piece.text.assign(chars.begin() + static_cast<std::ptrdiff_t>(a),
                          chars.begin() + static_cast<std::ptrdiff_t>(b + 1));
      }
    }
    // One text over a box of one column, set as ClickHouse sets a name, over
    // a line padded as its rows are: the column's name while that shape holds.
    const bool one_name = named.size() == 1 && rule.marks.size() == 2 && rule.unicode && aligned &&
                          rule.names.size() == 1 && one_column_name(rule) && padded_row(next);
    if (!aligned || (named.size() < 2 && !one_name)) {
      if (rule.named_only) {
        lines.clear();
        held = 0;
        bytes = 0;
      }
      return;
    }
    Line names = rule;
    names.kind = Kind::content;
    names.names.clear();
    names.pieces = segments;
    lines.push_back(names);
    Line under = rule;
    lines.push_back(under);
    held += rule.text.size() + 256 + 64 * rule.marks.size();
    one_name_held = one_name;
  }

  // The name in a border of one column: no space in it, box-drawing
  // characters right beside it, and one of them alone between it and a corner.
  bool one_column_name(const Line& rule) const {
    const std::vector<Char> chars = characters_of(rule.text, encoding);
    const Piece& name = rule.names.front();
    std::size_t a = 0;
    while (chars[a].column != name.column || chars[a].space || chars[a].box) ++a;
    std::size_t b = a;
    while (chars[b].column != name.text.back().column) ++b;
    while (b + 1 < chars.size() && chars[b + 1].column == name.text.back().column) ++b;
    if (a == 0 || b + 1 >= chars.size() || !chars[a - 1].box || !chars[b + 1].box) return false;
    for (std::size_t i = a; i <= b; ++i)
      if (chars[i].space) return false;
    const auto boxes = [&](std::size_t from, std::size_t to) {
      return std::count_if(chars.begin() + static_cast<std::ptrdiff_t>(from),
                           chars.begin() + static_cast<std::ptrdiff_t>(to),
                           [](const Char& c) { return c.box; });
    };
    return boxes(0, a) == 2 || boxes(b + 1, chars.size()) == 2;
  }

  // A row of a box of one column as ClickHouse pads it: its text one space
  // from the bar on its left or on its right.
  bool padded_row(const Line& line) const {
    if (line.kind != Kind::content || line.pieces.size() != 3) return false;
    const Piece& cell = line.pieces[1];
    if (cell.text.empty() || !line.pieces[0].text.empty() || !line.pieces[2].text.empty())
      return false;
    const std::vector<Char> chars = characters_of(line.text, encoding);
    std::size_t i = 0;
    while (chars[i].column != cell.column || chars[i].space) ++i;
    std::size_t j = i;
    while (chars[j].column != cell.text.back().column) ++j;
    while (j + 1 < chars.size() && chars[j + 1].column == cell.text.back().column) ++j;
    const bool left = i >= 2 && chars[i - 1].bytes == " " && chars[i - 2].bytes != " ";
    const bool right =
        j + 2 < chars.size() && chars[j + 1].bytes == " " && chars[j + 2].bytes != " ";
    return left || right;
  }

  // Tells whether the lines held are content lines whose bars stand where
  // the first one's do (in either width), two columns apart or more, with
  // text before the first bar and after the last on some line, each bar with
  // a space beside it on some line (spaced), and with other numbers of
  // spaces between a bar and the text beside it on two lines (padded).
  bool inner_run(bool& spaced_all, bool& padded) const {
    spaced_all = padded = false;
    if (lines.empty()) return false;
    const Line& first = lines[0];
    const std::size_t k = first.marks.size();
    if (k == 0) return false;
    bool same = true, same_other = true, first_text = false, last_text = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const Line& l = lines[i];
      if (l.kind != Kind::content) return false;
      const bool shifted = i >= dash_from && !last_text;
      same &= marks_match(first.marks, l.marks, shifted);
      same_other &= marks_match(first.other_marks, l.other_marks, shifted);
      first_text |= !l.pieces.front().text.empty();
      last_text |= !l.pieces.back().text.empty();
    }
    for (std::size_t j = 1; j < k; ++j)
      if (first.marks[j] < first.marks[j - 1] + 2 ||
          first.other_marks[j] < first.other_marks[j - 1] + 2)
        return false;
    if (!(same || same_other) || !first_text) return false;
    // By bar, before and after: the spaces (U+0020, tab) between it and the text.
    std::vector<std::optional<std::size_t>> gaps(2 * k);
    std::vector<bool> spaced(k, false);
    for (const Line& l : lines) {
      const std::vector<Char> chars = characters_of(l.text, encoding);
      const auto blank = [&](std::size_t i) {
        return chars[i].bytes == " " || chars[i].bytes == "\t";
      };
      for (std::size_t j = 0; j < k; ++j) {
        std::size_t bar = 0;
        while (bar + 1 < chars.size() && chars[bar].column != l.marks[j]) ++bar;
        const bool before = !l.pieces[j].text.empty();
        const bool after = !l.pieces[j + 1].text.empty();
        std::size_t gap_before = 0, gap_after = 0;
        while (before && blank(bar - 1 - gap_before)) ++gap_before;
        while (after && blank(bar + 1 + gap_after)) ++gap_after;
        spaced[j] = spaced[j] || !before || !after || gap_before > 0 || gap_after > 0;
        for (const auto& [has, gap, seen] : {std::tuple{before, gap_before, &gaps[2 * j]},
                                             std::tuple{after, gap_after, &gaps[2 * j + 1]}}) {
          if (!has) continue;
          if (!*seen) *seen = gap;
          padded |= **seen != gap;
        }
      }
    }
    spaced_all = std::all_of(spaced.begin(), spaced.end(), [](bool b) { return b; });
    return true;
  }

  // Tells whether a line's marks are the first one's, or (shifted) each one column left of them.
  static bool marks_match(const std::vector<unsigned>& first, const std::vector<unsigned>& marks,
                          bool shifted) {
    if (marks == first) return true;
    if (!shifted || marks.size() != first.size()) return false;
    for (std::size_t j = 0; j < marks.size(); ++j)
      if (marks[j] + 1 != first[j]) return false;
    return true;
  }

  // Tells whether a line held has text after its last bar.
  bool run_last_text() const {
    return std::any_of(lines.begin(), lines.end(),
                       [](const Line& l) { return !l.pieces.back().text.empty(); });
  }

  // Tells whether a line is an unbroken rule of - = ─ or ━ (after spaces
  // or a comment mark) from left of the first bar held to the last.
  bool rule_under_inner_run(const Line& line) const {
    bool spaced = false, padded = false;
    if (frozen || line.kind != Kind::prose || !inner_run(spaced, padded)) return false;
    const std::vector<Char> chars = characters_of(line.text, encoding);
    const std::size_t skip = comment_mark(line.text, encoding);
    std::size_t i = 0, offset = 0;
    const auto blank = [&](std::size_t at) {
      return chars[at].bytes == " " || chars[at].bytes == "\t";
    };
    for (; i < chars.size() && (offset < skip || blank(i)); ++i) offset += chars[i].bytes.size();
    if (i == chars.size()) return false;
    const std::string unit = chars[i].bytes;
    const bool drawn = unit == "\xE2\x94\x80" || unit == "\xE2\x94\x81";
    const bool box932 = unit == "\x84\x9F" || unit == "\x84\xAA";
    if (!(unit == "-" || unit == "=" || (encoding == Encoding::utf8 ? drawn : box932)))
      return false;
    const unsigned first = chars[i].column;
    unsigned count = 0;
    for (; i < chars.size() && chars[i].bytes == unit; ++i) ++count;
    for (; i < chars.size(); ++i)
      if (!blank(i)) return false;
    const unsigned last = first + count * (unit.size() == 1 ? 1 : 2) - 1;
    const Line& held_first = lines[0];
    if (!run_last_text() && held_first.marks.size() < 2) return false;
    return count >= 3 &&
           (first < held_first.marks.front() || first < held_first.other_marks.front()) &&
           (last >= held_first.marks.back() || last >= held_first.other_marks.back());
  }

  // Settles a rule of dashes held back under a run of inner bars: the line
  // in hand (none: the source ends) goes on with the run when its bars
  // stand where the first line's do; else the run ends and the rule is prose.
  void settle_dashes(const Line* next) {
    if (!dash_rule) return;
    Line rule = std::move(*dash_rule);
    dash_rule.reset();
    if (next && next->kind == Kind::content && !frozen && !lines.empty()) {
      bool same = true, same_other = true, last_text = false;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        const bool shifted = i >= dash_from && !last_text;
        same &= marks_match(lines[0].marks, l.marks, shifted);
        same_other &= marks_match(lines[0].other_marks, l.other_marks, shifted);
        last_text |= !l.pieces.back().text.empty();
      }
      if ((same && marks_match(lines[0].marks, next->marks, !last_text)) ||
          (same_other && marks_match(lines[0].other_marks, next->other_marks, !last_text))) {
        if (dash_rules++ == 0) dash_from = lines.size();
        return;
      }
    }
    end();
    if (!failed) take_prose_line(rule);
  }

  void take(Line line) {
    if (names_pending) {
      take_names(line);
    } else if (one_name_held && !frozen && lines.size() >= 3) {
      const bool keeps =
          line.kind == Kind::prose || (line.kind == Kind::rule ? line.bottom : padded_row(line));
      if (!keeps) {
        // The name goes back to a title: the lines made of it go.
        one_name_held = false;
        held -= lines[0].text.size() + 256 + 64 * lines[0].marks.size();
        lines.erase(lines.begin() + 1, lines.begin() + 3);
      }
    }
    if (line.named_only && (!lines.empty() || frozen)) line.kind = Kind::prose;
    settle_dashes(&line);
    if (failed) return;
    // After a table inside an outer box: lines of two bars, the first under
    // the box's left corner, and the box's bottom rule are the box's.
    const auto near = [](unsigned a, unsigned b) { return (a > b ? a - b : b - a) <= 2; };
    if (box && lines.empty() && !frozen) {
      const bool of_box =
          line.kind == Kind::rule
              ? line.bottom && line.marks.size() == 2 &&
                    ((near(line.reach_first, box_edges[0]) &&
                      near(line.reach_last, box_edges[1])) ||
                     (near(line.other_reach_first, box_edges[2]) &&
                      near(line.other_reach_last, box_edges[3])))
              : line.kind == Kind::content && line.marks.size() == 2 &&
                    line.pieces.front().text.empty() && line.pieces.back().text.empty() &&
                    (near(line.marks[0], box_edges[0]) || near(line.other_marks[0], box_edges[2]));
      if (of_box) {
        if (line.kind == Kind::rule) box = false;
        return;
      }
      box = line.kind == Kind::rule && line.top;
    } else if (box && line.kind == Kind::prose) {
      box = false;
    }
    // A line of three - or more alone, from the first bar to the last of a
    // table of bars alone held so far: the table goes on past it.
    if (line.kind == Kind::prose && !frozen && !lines.empty() &&
        std::all_of(lines.begin(), lines.end(),
                    [](const Line& l) { return l.kind == Kind::content; }) &&
        lines.back().marks.size() >= 3 && lines.back().pieces.front().text.empty() &&
        lines.back().pieces.back().text.empty()) {
      unsigned column = 0;
      std::size_t i = 0;
      const std::string& t = line.text;
      for (; i < t.size() && (t[i] == ' ' || t[i] == '\t'); ++i)
        column = t[i] == '\t' ? (column / 8 + 1) * 8 : column + 1;
      const std::size_t from = i;
      while (i < t.size() && t[i] == '-') ++i;
      const std::size_t dashes = i - from;
      while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
      if (dashes >= 3 && i == t.size() && near(column, lines.back().marks.front()) &&
          near(column + static_cast<unsigned>(dashes) - 1, lines.back().marks.back()))
        return;
    }
    if (rule_under_inner_run(line)) {
      dash_rule = std::move(line);
      return;
    }
    if (line.kind == Kind::prose) {
      end();
      // A line too long to hold ends a table ruled by column rules, blank or not.
      if (!failed && line.raw > settings.long_line_bytes) end_columns();
      if (!failed) take_prose_line(line);
      return;
    }
    end_columns();
    if (failed) return;
    // Lines of tabled's dots style make a table apart from any other, with
    // the lines whose : stand where the first line's do.
    const bool in_run = !lines.empty() || frozen;
    if (in_run && (line.colons != colons || (colons && line.marks != colon_marks))) {
      end();
      if (failed) return;
    }
    if (lines.empty() && !frozen) {
      colons = line.colons;
      colon_marks = line.marks;
    }
    if (line.kind == Kind::rule) {
      const bool bottom = line.bottom;
      if (line.top && (!lines.empty() || frozen)) {
        // What is held is the head of an outer box around the table this
        // rule starts: a top rule of corners alone, rules like it, lines of
        // two bars alone, this rule's outer bars under its corners. No records.
        const Line& top = lines.empty() ? line : lines[0];
        bool head = !frozen && top.kind == Kind::rule && top.unicode && top.marks.size() == 2;
        for (const Line& held_line : lines) {
          if (!head) break;
          head = held_line.kind == Kind::rule
                     ? held_line.marks.size() == 2 && held_line.reach_first == top.reach_first &&
                           held_line.reach_last == top.reach_last
                     : held_line.marks.size() == 2 && held_line.pieces.front().text.empty() &&
                           held_line.pieces.back().text.empty();
        }
        const auto under = [&](unsigned left, unsigned right, unsigned first, unsigned last) {
          return left != kNone && right != kNone && near(left, first) && near(right, last);
        };
        if (head && (under(line.outer_left, line.outer_right, top.reach_first, top.reach_last) ||
                     under(line.other_outer_left, line.other_outer_right, top.other_reach_first,
                           top.other_reach_last))) {
          box = true;
          box_edges = {top.reach_first, top.reach_last, top.other_reach_first,
                       top.other_reach_last};
          lines.clear();
          held = 0;
        }
        end();
      }
      const bool starts = lines.empty() && !frozen;
      const bool may_name = !line.names.empty() &&
                            (line.marks.size() >= 3 || (line.unicode && line.marks.size() == 2));
      const bool named_only = line.named_only;
      add(std::move(line));
      if (starts && !frozen && may_name) {
        names_pending = true;
      } else if (named_only) {
        end();
      }
      if (bottom && !failed) end();
      return;
    }
    add(std::move(line));
  }

  // Tables ruled by column rules alone, among the prose lines
  // (conversion/grid/column_rules.h).
  struct Word {
    unsigned first = 0, last = 0;  // display columns
    std::size_t from = 0, to = 0;  // indexes of its characters, [from, to)
  };
  struct Shape {
    std::vector<Word> words;
    char rule = 0;
    bool banner = false;  // -- and one run of -: a banner in comments
    std::vector<Char> chars;
  };
  struct Kept {
    std::uint64_t number = 0;
    std::string text;
    std::vector<Word> spans;
    bool unfit = false;
    bool after_gap = false;  // a blank line above it, among rows of blocks
  };
  enum class Phase { idle, top, second, body };

  Shape shape_of(const std::string& text) const {
    Shape shape;
    shape.chars = characters_of(text, encoding, 0);
    for (std::size_t i = 0; i < shape.chars.size(); ++i) {
      const Char& c = shape.chars[i];
      if (c.space) continue;
      if (i == 0 || shape.chars[i - 1].space) shape.words.push_back({c.column, c.column, i, i});
      Word& word = shape.words.back();
      word.last = c.column + (c.width > 0 ? c.width - 1 : 0);
      word.to = i + 1;
    }
    if (shape.words.size() < 2) return shape;
    const char dash = shape.chars[shape.words[0].from].bytes[0];
    if (dash != '-' && dash != '=') return shape;
    bool three = false;
    for (const Word& word : shape.words) {
      for (std::size_t i = word.from; i < word.to; ++i)
        if (shape.chars[i].bytes != std::string(1, dash)) return shape;
      three |= word.to - word.from >= 3;
    }
    if (three) shape.rule = dash;
    shape.banner = three && dash == '-' && shape.words.size() == 2 &&
                   shape.words[0].to - shape.words[0].from == 2;
    return shape;
  }

  // The run a word starts in, the last taking all after it; SIZE_MAX before the first.
  static std::size_t run_of(const std::vector<Word>& runs, unsigned column) {
    std::size_t run = SIZE_MAX;
    for (std::size_t r = 0; r < runs.size(); ++r)
      if (runs[r].first <= column) run = r;
    return run;
  }

  // The column of each word under runs, or nothing when a word has none: the
  // run it starts in, the last taking all after it. With run_on a word that
  // starts inside a run may end in the gap after it, up to the column before
  // the next run. With into_gaps too a word may start in the gap after its
  // run and end a space short of the next, and one from a gap to the next
  // run's end or past it is the next run's; words in a gap are no cells when
  // the line's words are all of one column.
  static std::optional<std::vector<std::size_t>> place(const std::vector<Word>& words,
                                                       const std::vector<Word>& runs, bool run_on,
                                                       bool into_gaps) {
    std::vector<std::size_t> columns;
    bool in_gap = false;
    for (const Word& word : words) {
      const std::size_t run = run_of(runs, word.first);
      if (run == SIZE_MAX) return std::nullopt;
      std::size_t column = SIZE_MAX;
      const bool starts_in_run = word.first <= runs[run].last;
      if (run + 1 == runs.size()) {
        column = run;
      } else if (word.last <= runs[run].last) {
        column = run;
      } else if ((run_on || into_gaps) && starts_in_run && word.last + 1 <= runs[run + 1].first) {
        column = run;
      } else if (into_gaps && !starts_in_run && word.last + 2 <= runs[run + 1].first) {
        column = run;
        in_gap = true;
      } else if (into_gaps && !starts_in_run && word.last >= runs[run + 1].last &&
                 (run + 2 == runs.size() || word.last + 2 <= runs[run + 2].first)) {
        column = run + 1;
      }
      if (column == SIZE_MAX) return std::nullopt;
      columns.push_back(column);
    }
    if (in_gap && std::all_of(columns.begin(), columns.end(),
                              [&](std::size_t c) { return c == columns.front(); }))
      return std::nullopt;
    return columns;
  }

  static bool fits(const std::vector<Word>& words, const std::vector<Word>& runs) {
    return place(words, runs, false, false).has_value();
  }

  static bool same_runs(const std::vector<Word>& a, const std::vector<Word>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i].first != b[i].first || a[i].last != b[i].last) return false;
    return true;
  }

  // Each span starts where a column starts and ends where one ends.
  bool covers(const std::vector<Word>& spans) const {
    std::size_t next = 0;  // the first column a span may start at
    for (const Word& span : spans) {
      std::size_t a = next;
      while (a < cm_columns.size() && cm_columns[a].first != span.first) ++a;
      if (a == cm_columns.size() || cm_columns[a].first < span.first) return false;
      std::size_t b = a;
      while (b < cm_columns.size() && cm_columns[b].last != span.last) ++b;
      if (b == cm_columns.size()) return false;
      // No column between may start before the span or end past it.
      for (std::size_t k = next; k < a; ++k)
        if (cm_columns[k].first >= span.first) return false;
      next = b + 1;
    }
    return true;
  }

  void cm_reset() {
    cm_phase = Phase::idle;
    cm_columns.clear();
    cm_rule = 0;
    cm_into_gaps = false;
    cm_header_due = false;
    cm_headed = false;
    cm_blocks = cm_gapped = cm_gap_due = cm_dashed = false;
    cm_heads.clear();
    cm_kept.clear();
    cm_single = false;
    cm_single_gap = false;
    cm_single_bytes = 0;
    cm_candidate.reset();
    cm_row.clear();
    cm_row_lines = 0;
    cm_bytes = cm_cells = 0;
    cm_heading.reset();
    cm_page = 0;
  }

  void cm_add_to_row(const Kept& line, bool start) {
    if (start) {
      cm_row.assign(cm_columns.size(), {});
      cm_row_line = line.number;
      cm_row_lines = 0;
    }
    ++cm_row_lines;
    const Shape shape = shape_of(line.text);
    const std::vector<Word>& runs = line.spans.empty() ? cm_columns : line.spans;
    std::optional<std::vector<std::size_t>> placed;
    if (cm_into_gaps && line.spans.empty()) placed = place(shape.words, cm_columns, true, true);
    for (std::size_t r = 0; r < runs.size(); ++r) {
      std::vector<const Word*> in;
      for (std::size_t w = 0; w < shape.words.size(); ++w)
        if ((placed ? (*placed)[w] : run_of(runs, shape.words[w].first)) == r)
          in.push_back(&shape.words[w]);
      if (in.empty()) continue;
      // A span's text goes to the column it starts at.
      std::size_t column = r;
      for (std::size_t c = 0; c < cm_columns.size(); ++c)
        if (cm_columns[c].first == runs[r].first) column = c;
      cm_row[column].emplace_back(
          shape.chars.begin() + static_cast<std::ptrdiff_t>(in.front()->from),
          shape.chars.begin() + static_cast<std::ptrdiff_t>(in.back()->to));
    }
  }

  void cm_write_row() {
    if (cm_row.empty() || failed) return;
    if (cm_cells + cm_columns.size() > kCellsPerByte * cm_bytes + kFreeCells)
      return fail(Failure::too_many_cells, cm_row_line);
    cm_cells += cm_columns.size();
    std::string record;
    for (std::size_t c = 0; c < cm_row.size(); ++c) {
      std::string cell;
      for (std::size_t p = 0; p < cm_row[c].size(); ++p) {
        if (p > 0) {
          if (settings.join) {
            cell += *settings.join;
          } else if (!(cm_row[c][p - 1].back().unspaced && cm_row[c][p].front().unspaced)) {
            cell += '\n';
          }
        }
        for (const Char& ch : cm_row[c][p]) cell += ch.bytes;
      }
      if (c > 0) record += ',';
      if (cell.find_first_of(",\"\r\n") == std::string::npos) {
        record += cell;
        continue;
      }
      record += '"';
      for (char ch : cell) {
        record += ch;
        if (ch == '"') record += '"';
      }
      record += '"';
    }
    outcome.csv += record + "\r\n";
    ++outcome.records;
    cm_row.clear();
  }

  // A line whose first column is blank goes on with the row above, in a
  // table ruled with =, but in one-line mode.
  bool cm_goes_on(const Shape& shape) const {
    return cm_rule == '=' && !settings.one_line && !shape.words.empty() &&
           shape.words.front().first > cm_columns[0].last;
  }

  void cm_write_kept() {
    for (std::size_t i = 0; i < cm_kept.size() && !failed; ++i) {
      const bool on = cm_blocks
                          ? !settings.one_line && i > 0 && !cm_kept[i].after_gap
                          : i > 0 && cm_kept[i].spans.empty() && cm_kept[i - 1].spans.empty() &&
                                cm_goes_on(shape_of(cm_kept[i].text));
      if (!on) cm_write_row();
      cm_add_to_row(cm_kept[i], !on);
    }
    cm_kept.clear();
    cm_write_row();
  }

  void end_columns() {
    if (cm_phase == Phase::second) {
      cm_write_kept();
    } else if (cm_phase == Phase::body && !cm_header_due) {
      cm_write_row();
    }
    cm_reset();
  }

  void cm_drop_single() {
    cm_single = false;
    cm_single_gap = false;
    cm_single_bytes = 0;
    cm_kept.clear();
  }

  // psql's result of one column: the lines inside the run under its heading,
  // then (N rows) starting under the run. True when the line is that footer.
  bool cm_take_single(const Line& line, const Shape& shape) {
    const std::vector<Word>& words = shape.words;
    const auto word_text = [&](const Word& w) {
      std::string t;
      for (std::size_t i = w.from; i < w.to; ++i) t += shape.chars[i].bytes;
      return t;
    };
    // sqlcmd's footer comes after one blank line, within 256 values of the run.
    if (words.empty() && !cm_single_gap && cm_kept.size() >= 2 && cm_kept.size() <= 256) {
      cm_single_gap = true;
      cm_single_bytes += line.raw + 1;
      return false;
    }
    if (words.size() == (cm_single_gap ? 3u : 2u) && words[0].first == cm_single_run.first &&
        cm_kept.size() >= 2) {
      const std::string count = word_text(words[0]);
      const std::string rows = word_text(words[1]);
      bool digits = count.size() >= 2 && count[0] == '(';
      for (std::size_t i = 1; digits && i < count.size(); ++i)
        digits = count[i] >= '0' && count[i] <= '9';
      const bool footer = cm_single_gap ? (rows == "rows" || (count == "(1" && rows == "row")) &&
                                              word_text(words[2]) == "affected)"
                                        : rows == (count == "(1" ? "row)" : "rows)");
      if (digits && footer) {
        cm_columns.assign(1, cm_single_run);
        cm_rule = '-';
        cm_bytes = cm_single_bytes + line.raw + 1;
        cm_write_kept();
        cm_reset();
        return true;
      }
    }
    std::size_t kept_bytes = line.text.size() + 128 * (cm_kept.size() + 1);
    for (const Kept& k : cm_kept) kept_bytes += k.text.size();
    if (words.empty() || cm_single_gap || words.front().first < cm_single_run.first ||
        words.back().last > cm_single_run.last || kept_bytes > settings.hold_bytes) {
      cm_drop_single();
      return false;
    }
    cm_kept.push_back(Kept{line.number, line.text, {}, false});
    cm_single_bytes += line.raw + 1;
    return false;
  }

  void cm_take_idle(const Line& line, const Shape& shape) {
    if (shape.rule == 0) {
      bool dashes = shape.words.size() == 1 && shape.words[0].to - shape.words[0].from >= 3;
      for (std::size_t i = shape.words.empty() ? 0 : shape.words[0].from;
           dashes && i < shape.words[0].to; ++i)
        dashes = shape.chars[i].bytes == "-";
      if (dashes && cm_candidate) {
        cm_drop_single();
        const Shape heading = shape_of(cm_candidate->text);
        const Word run = shape.words[0];
        if (!heading.words.empty() && heading.words.front().first >= run.first &&
            heading.words.back().last <= run.last) {
          cm_single = true;
          cm_single_run = run;
          cm_kept.push_back(*cm_candidate);
          cm_single_bytes = cm_candidate->text.size() + 1 + line.raw + 1;
        }
      }
      cm_candidate = Kept{line.number, line.text, {}, false};
      if (dashes) {
        // The top of a multiline table: its header lines follow.
        cm_dashed = true;
        cm_heads.clear();
      } else if (cm_dashed && cm_heads.size() < 4) {
        cm_heads.push_back(*cm_candidate);
      } else {
        cm_dashed = false;
        cm_heads.clear();
      }
      return;
    }
    cm_drop_single();
    cm_columns = shape.words;
    cm_rule = shape.rule;
    cm_since = 0;
    cm_bytes = line.raw + 1;
    if (cm_rule == '-' && cm_dashed && !cm_heads.empty()) {
      std::set<std::size_t> runs;
      bool all_fit = true;
      for (const Kept& head : cm_heads) {
        const Shape h = shape_of(head.text);
        all_fit = all_fit && !h.words.empty() && h.rule == 0 && fits(h.words, cm_columns);
        for (const Word& word : h.words) runs.insert(run_of(cm_columns, word.first));
      }
      if (all_fit && runs.size() >= 2) {
        for (const Kept& head : cm_heads) {
          cm_kept.push_back(head);
          cm_bytes += head.text.size() + 1;
        }
        cm_heads.clear();
        cm_dashed = false;
        cm_candidate.reset();
        cm_header_due = cm_blocks = cm_headed = true;
        cm_phase = Phase::body;
        return;
      }
    }
    cm_heads.clear();
    cm_dashed = false;
    if (cm_candidate) {
      const Shape header = shape_of(cm_candidate->text);
      std::set<std::size_t> runs;
      for (const Word& word : header.words) runs.insert(run_of(cm_columns, word.first));
      // A caption behind the banner's own -- is no header.
      const bool caption = shape.banner && !header.words.empty() &&
                           header.words[0].first == cm_columns[0].first &&
                           header.words[0].to - header.words[0].from == 2 &&
                           header.chars[header.words[0].from].bytes == "-" &&
                           header.chars[header.words[0].from + 1].bytes == "-";
      if (header.rule == 0 && !caption && runs.size() >= 2 && fits(header.words, cm_columns)) {
        // influx's: a heading as wide as each run of - lets values run into the gaps.
        cm_into_gaps = cm_rule == '-' && runs.size() == cm_columns.size();
        for (std::size_t r = 0; r < cm_columns.size(); ++r) {
          unsigned first = ~0u, last = 0;
          for (const Word& word : header.words) {
            if (run_of(cm_columns, word.first) != r) continue;
            first = std::min(first, word.first);
            last = std::max(last, word.last);
          }
          if (first != cm_columns[r].first || last != cm_columns[r].last) cm_into_gaps = false;
        }
        cm_kept.push_back(*cm_candidate);
        cm_bytes += cm_candidate->text.size() + 1;
        if (cm_rule == '-') cm_heading = Kept(*cm_candidate);
        cm_candidate.reset();
        cm_header_due = true;
        cm_phase = Phase::body;
        return;
      }
    }
    cm_candidate.reset();
    if (shape.banner) return;  // comments below it, no table
    cm_phase = Phase::top;
  }

  void cm_take_body(const Line& line, const Shape& shape) {
    if (cm_header_due) {
      cm_header_due = false;
      cm_write_kept();
      if (failed) return;
    }
    const bool on = !cm_row.empty() && (cm_blocks ? !settings.one_line : cm_goes_on(shape));
    if (!on) {
      cm_write_row();
      if (failed) return;
    } else if (cm_row_lines >= kMaxRowLines) {
      return fail(Failure::too_many_lines, line.number);
    }
    cm_add_to_row(Kept{line.number, line.text, {}, false}, !on);
  }

  void take_prose_line(const Line& line) {
    const Shape shape = shape_of(line.text);
    const bool empty = shape.words.empty();
    if (cm_phase == Phase::idle && cm_single && cm_take_single(line, shape)) return;
    if (cm_phase == Phase::idle) {
      if (empty) {
        cm_candidate.reset();
        cm_dashed = false;
        cm_heads.clear();
        return;
      }
      return cm_take_idle(line, shape);
    }
    ++cm_since;
    // A page break under a heading over a rule of -: blank lines, the
    // heading again, its rule again.
    if (cm_phase == Phase::body && cm_heading && (cm_page != 0 || empty)) {
      const auto trimmed = [](const std::string& t) {
        return t.substr(0, t.find_last_not_of(" \t") + 1);
      };
      if (empty && cm_page != 2 && !cm_header_due && cm_since <= 256) {
        cm_page = 1;
        cm_bytes += line.raw + 1;
        return;
      }
      if (cm_page == 1 && !empty && trimmed(line.text) == trimmed(cm_heading->text)) {
        cm_page = 2;
        cm_page_line = line;
        cm_bytes += line.raw + 1;
        return;
      }
      if (cm_page == 2 && shape.rule == cm_rule && same_runs(shape.words, cm_columns)) {
        cm_page = 0;
        cm_since = 0;
        cm_bytes += line.raw + 1;
        return;
      }
      const int page = cm_page;
      const Line heading = cm_page_line;
      end_columns();
      if (failed) return;
      if (page == 2) {
        take_prose_line(heading);
        if (failed) return;
      }
      return take_prose_line(line);
    }
    // Blank lines between the rows under a header ruled with =, up to 256
    // lines after its rule.
    if (empty && cm_phase == Phase::body && cm_headed && cm_since <= 256) {
      cm_bytes += line.raw + 1;
      // A blank line ends a row of a multiline table.
      if (cm_blocks && !cm_header_due) cm_write_row();
      return;
    }
    if (empty && cm_phase == Phase::top && cm_rule == '-' && !cm_kept.empty() && cm_since <= 256) {
      cm_bytes += line.raw + 1;
      cm_gapped = cm_gap_due = true;
      return;
    }
    const bool own = shape.rule == cm_rule && same_runs(shape.words, cm_columns);
    // Under rules of =, words may end in the gap short of the next run; the
    // closing quotes of a docstring are never a line of the table.
    std::string bare = line.text;
    bare.erase(0, std::min(bare.find_first_not_of(" \t"), bare.size()));
    while (!bare.empty() && (bare.back() == ' ' || bare.back() == '\t')) bare.pop_back();
    const bool quotes = bare == "\"\"\"" || bare == "'''";
    const bool line_fits =
        !empty && shape.rule == 0 &&
        place(shape.words, cm_columns, cm_rule == '=', cm_into_gaps).has_value() &&
        (cm_phase == Phase::top || !shell_prompt(line.text)) && !quotes && !code_fence(line.text);
    cm_bytes += line.raw + 1;
    if (cm_phase == Phase::top) {
      const bool unfit = !cm_kept.empty() && cm_kept.back().unfit;
      if (shape.rule != 0 && shape.rule != cm_rule && cm_rule == '=' && !cm_kept.empty() &&
          cm_kept.back().spans.empty() && covers(shape.words)) {
        if (fits(shape_of(cm_kept.back().text).words, shape.words)) {
          cm_kept.back().spans = shape.words;
          cm_kept.back().unfit = false;
          return;
        }
      } else if (!unfit) {
        if (own && !cm_kept.empty()) {
          cm_phase = Phase::second;
          cm_since = 0;
          if (cm_gapped) {
            // Rows of blocks between blank lines, closed by the rule.
            cm_blocks = true;
            end_columns();
          }
          return;
        }
        std::size_t kept_bytes = line.text.size() + 128 * (cm_kept.size() + 1);
        for (const Kept& k : cm_kept) kept_bytes += k.text.size();
        const bool may_span = !empty && shape.rule == 0 && cm_rule == '=';
        if (!own && (line_fits || may_span) && kept_bytes <= settings.hold_bytes) {
          cm_kept.push_back(Kept{line.number, line.text, {}, !line_fits, cm_gap_due});
          cm_gap_due = false;
          return;
        }
      }
    } else if (cm_phase == Phase::second) {
      if (line_fits) {
        cm_write_kept();
        if (failed) return;
        cm_phase = Phase::body;
        cm_headed = cm_rule == '=';
        return cm_take_body(line, shape);
      }
      end_columns();
      if (failed || own || empty) return;
      return cm_take_idle(line, shape);
    } else {
      if (line_fits) return cm_take_body(line, shape);
      end_columns();
      if (failed || own || empty) return;
      return cm_take_idle(line, shape);
    }
    // The table in the making is none: the line starts again.
    cm_reset();
    if (!empty) cm_take_idle(line, shape);
  }

  bool names_pending = false;
  bool one_name_held =
      false;  // the name of a box of one column, held while its rows keep its shape
  // A rule of dashes right under a run of inner bars, not yet settled, and
  // the rules settled so in the run held.
  std::optional<Line> dash_rule = std::nullopt;
  std::size_t dash_rules = 0;
  // The first line held after the first rule of dashes.
  std::size_t dash_from = SIZE_MAX;
  // The outer box around the table in progress or the one read last, while
  // it goes on: its first and last column, then the same in the other width.
  bool box = false;
  std::array<unsigned, 4> box_edges{};
  Phase cm_phase = Phase::idle;
  std::vector<Word> cm_columns{};
  char cm_rule = 0;
  bool cm_into_gaps = false;  // body: words may run on into the gaps between runs
  // Body: the heading over a rule of -, and a page break after blank lines
  // (1) or the heading again (2, that line held).
  std::optional<Kept> cm_heading{};
  int cm_page = 0;
  Line cm_page_line{};
  bool cm_header_due = false;
  bool cm_headed = false;                      // blank lines between the body's rows go on with it
  bool cm_blocks = false;                      // each block of lines between blank lines is a row
  bool cm_gapped = false, cm_gap_due = false;  // top: a blank line among the lines kept
  bool cm_dashed = false;  // idle: after a line of one run of -, its lines in cm_heads
  std::vector<Kept> cm_heads{};
  // Idle: a heading over a single run of - (cm_single_run) and the lines
  // after it, in cm_kept, until psql's footer under them.
  bool cm_single = false;
  bool cm_single_gap = false;  // a blank line after the values: sqlcmd's footer due
  Word cm_single_run{};
  std::uint64_t cm_single_bytes = 0;
  std::size_t cm_since = 0;  // lines since the table's last rule of its runs
  std::vector<Kept> cm_kept{};
  std::optional<Kept> cm_candidate{};
  std::vector<std::vector<std::vector<Char>>> cm_row{};  // by column, its pieces
  std::uint64_t cm_row_line = 0;
  std::size_t cm_row_lines = 0;
  std::uint64_t cm_bytes = 0, cm_cells = 0;
};

// AsciiDoc tables (|===, !===, ,===, :===), read from their documented
// syntax before a line reaches the grid reading: a block between two
// delimiters alike, its attribute lines right above it, its cells filling
// rows of the table's columns in order.
namespace asciidoc {

constexpr std::size_t kPrefixBytes = 8;
constexpr std::size_t kReach = 256;
constexpr std::size_t kAboveLines = 4;
constexpr std::size_t kAboveBytes = 4096;
constexpr std::size_t kLineCost = 32;
constexpr std::size_t kMarkCost = 64;

bool prefix_char(char c) {
  return std::string_view(" \t+->#/*;%").find(c) != std::string_view::npos;
}
bool space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::size_t prefix_of(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && i < kPrefixBytes && prefix_char(line[i])) ++i;
  return i;
}

// A delimiter: its prefix's size, its mark and how many = follow.
struct Delimiter {
  std::size_t prefix = 0;
  char mark = 0;
  std::size_t equals = 0;
};

std::optional<Delimiter> delimiter(std::string_view line) {
  const std::size_t i = prefix_of(line);
  if (i == line.size() || std::string_view("|!,:").find(line[i]) == std::string_view::npos)
    return std::nullopt;
  std::size_t j = i + 1;
  while (j < line.size() && line[j] == '=') ++j;
  if (j - i - 1 < 3 || !trimmed(line.substr(j)).empty()) return std::nullopt;
  return Delimiter{i, line[i], j - i - 1};
}

bool above_line(std::string_view line) {
  const std::string_view rest = trimmed(line.substr(prefix_of(line)));
  if (rest.size() < 2) return false;
  return (rest.front() == '[' && rest.back() == ']') ||
         (rest[0] == '.' && rest[1] != '.' && !space(rest[1]));
}

// The bytes of the character at s[i].
std::size_t char_size(std::string_view s, std::size_t i, Encoding encoding) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  if (encoding == Encoding::cp932) {
    const bool lead = in(c, 0x81, 0x9F) || in(c, 0xE0, 0xFC);
    return lead && i + 1 < s.size() && (in(b(i + 1), 0x40, 0x7E) || in(b(i + 1), 0x80, 0xFC)) ? 2
                                                                                              : 1;
  }
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (in(c, 0xC2, 0xDF)) n = 2;
  if (in(c, 0xE0, 0xEF)) n = 3;
  if (in(c, 0xF0, 0xF4)) n = 4;
  if (c == 0xE0) low = 0xA0;
  if (c == 0xED) high = 0x9F;
  if (c == 0xF0) low = 0x90;
  if (c == 0xF4) high = 0x8F;
  if (n == 0 || i + n > s.size()) return 1;
  if (!in(b(i + 1), low, high)) return 1;
  for (std::size_t k = 2; k < n; ++k)
    if (!in(b(i + k), 0x80, 0xBF)) return 1;
  return n;
}

std::optional<std::uint64_t> digits(std::string_view s, std::size_t& i) {
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
  std::uint64_t n = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    n = std::min<std::uint64_t>(n * 10 + (s[i] - '0'), UINT32_MAX);
  return n;
}

// A cell's span and copies, as its specifier gives them.
struct CellMarks {
  std::uint64_t colspan = 1, rowspan = 1, copies = 1;
};

// [N][.M](+|*) then [<^>] then [.<^>] then a style letter, each maybe left out.
std::optional<CellMarks> specifier(std::string_view s) {
  CellMarks marks;
  std::size_t i = 0;
  const auto columns = digits(s, i);
  std::optional<std::uint64_t> rows;
  if (i < s.size() && s[i] == '.') {
    ++i;
    rows = digits(s, i);
  }
  if ((columns || rows) && i < s.size() && (s[i] == '+' || s[i] == '*')) {
    if (s[i] == '*') {
      if (!columns) return std::nullopt;
      marks.copies = std::max<std::uint64_t>(*columns, 1);
    } else {
      if (columns) marks.colspan = std::max<std::uint64_t>(*columns, 1);
      if (rows) marks.rowspan = std::max<std::uint64_t>(*rows, 1);
    }
    ++i;
  } else {
    i = 0;
  }
  const auto align = [&](std::size_t k) {
    return k < s.size() && std::string_view("<^>").find(s[k]) != std::string_view::npos;
  };
  if (align(i)) ++i;
  if (i < s.size() && s[i] == '.' && align(i + 1)) i += 2;
  if (i < s.size() && s[i] >= 'a' && s[i] <= 'z') ++i;
  if (i != s.size()) return std::nullopt;
  return marks;
}

struct Cell {
  std::string text;
  std::uint64_t number = 0;
  CellMarks marks;
};

// A block open: its delimiter and its lines, the opening one first.
struct Block {
  std::string prefix;
  char mark = '|';
  std::size_t equals = 0;
  std::vector<std::string> above;
  std::vector<std::pair<std::uint64_t, std::string_view>> lines;
  std::size_t held = 0;
};

enum class Fit { lacks, text, old };

// How a block's line stands to its prefix; rest: its text past the prefix.
Fit fit(const Block& block, std::string_view line, std::string_view& rest) {
  if (line.starts_with(block.prefix)) {
    rest = line.substr(block.prefix.size());
    return Fit::text;
  }
  // A diff's lines of new text (+) and of context (a space) are alike; - is the old text.
  if (block.prefix == "+" || block.prefix == " ") {
    if (line.empty() || line[0] == '+' || line[0] == ' ') {
      rest = line.empty() ? line : line.substr(1);
      return Fit::text;
    }
    if (line[0] == '-') return Fit::old;
  }
  std::string_view mark = block.prefix;
  while (!mark.empty() && space(mark.back())) mark.remove_suffix(1);
  if (line.starts_with(mark) && trimmed(line.substr(mark.size())).empty()) {
    rest = std::string_view();
    return Fit::text;
  }
  return Fit::lacks;
}

std::uint64_t count_cols(std::string_view v) {
  v = trimmed(v);
  if (v.empty()) return 0;
  std::size_t i = 0;
  if (const auto n = digits(v, i); n && i == v.size()) return *n;
  std::uint64_t columns = 0;
  for (std::size_t from = 0;;) {
    const std::size_t to = v.find_first_of(",;", from);
    const std::string_view entry =
        trimmed(v.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
    std::size_t at = 0;
    const auto n = digits(entry, at);
    columns = std::min<std::uint64_t>(
        columns + (n && at < entry.size() && entry[at] == '*' ? *n : 1), UINT32_MAX);
    if (to == std::string_view::npos) return columns;
    from = to + 1;
  }
}

}  // namespace asciidoc

namespace asciidoc {

// Cuts a block's lines into cells; first: the columns its first line with cells gives.
std::vector<Cell> cut(const Block& block, char format, std::string_view sep, Encoding encoding,
                      std::uint64_t& first) {
  std::vector<Cell> cells;
  bool first_done = false;
  auto start = [&](std::string_view marks_text, std::uint64_t number) {
    Cell cell;
    cell.number = number;
    cell.marks = specifier(marks_text).value_or(CellMarks{});
    if (!first_done)
      first = std::min<std::uint64_t>(first + cell.marks.colspan * cell.marks.copies, UINT32_MAX);
    cells.push_back(std::move(cell));
  };
  // The first separator in s from pos at a character's start, and whether a \ stands before it.
  auto find = [&](std::string_view s, std::size_t pos, bool& escaped) {
    bool backslash = false;
    for (std::size_t i = pos; i < s.size();) {
      if (s.substr(i).starts_with(sep)) {
        escaped = backslash;
        return i;
      }
      const std::size_t n = char_size(s, i, encoding);
      backslash = n == 1 && s[i] == '\\';
      i += n;
    }
    return std::string_view::npos;
  };
  bool quoted = false;
  for (std::size_t k = 1; k < block.lines.size(); ++k) {
    std::string_view rest;
    if (fit(block, block.lines[k].second, rest) != Fit::text) continue;
    const std::uint64_t number = block.lines[k].first;
    const std::string_view left = [&] {
      std::string_view l = rest;
      while (!l.empty() && space(l.front())) l.remove_prefix(1);
      return l;
    }();
    const bool comment = left.starts_with("//") && !left.starts_with("///");
    if (!quoted && (trimmed(rest).empty() || comment)) {
      if (!cells.empty()) cells.back().text += '\n';
      continue;
    }
    if (format == 'p') {
      const std::size_t indent = rest.size() - left.size();
      bool escaped = false;
      std::size_t pos = 0;
      const std::size_t at = find(left, 0, escaped);
      if (at == 0) {
        start({}, number);
        pos = indent + sep.size();
      } else if (at != std::string_view::npos && !escaped && specifier(left.substr(0, at))) {
        start(left.substr(0, at), number);
        pos = indent + at + sep.size();
      } else if (cells.empty()) {
        start({}, number);
      } else {
        cells.back().text += '\n';
      }
      for (;;) {
        const std::size_t next = find(rest, pos, escaped);
        if (next == std::string_view::npos) {
          cells.back().text += rest.substr(pos);
          break;
        }
        std::string_view segment = rest.substr(pos, next - pos);
        pos = next + sep.size();
        if (escaped) {
          cells.back().text += segment.substr(0, segment.size() - 1);
          cells.back().text += sep;
          continue;
        }
        std::string_view marks_text;
        const std::size_t blank = segment.find_last_of(" \t");
        if (blank != std::string_view::npos && specifier(segment.substr(blank + 1))) {
          marks_text = segment.substr(blank + 1);
          segment = segment.substr(0, blank);
        }
        cells.back().text += segment;
        start(marks_text, number);
      }
    } else {
      // Values apart by the separator; in CSV a value may be quoted, its "" a ".
      const bool quotes = format == 'c';
      bool fresh = !quoted;
      if (quoted) {
        cells.back().text += '\n';
      } else {
        start({}, number);
      }
      for (std::size_t i = 0; i < rest.size();) {
        if (fresh && quotes) {
          while (i < rest.size() && space(rest[i])) ++i;
          if (i < rest.size() && rest[i] == '"') {
            quoted = true;
            ++i;
          }
          fresh = false;
          continue;
        }
        if (quoted && rest[i] == '"') {
          if (i + 1 < rest.size() && rest[i + 1] == '"') {
            cells.back().text += '"';
            i += 2;
          } else {
            quoted = false;
            ++i;
          }
          continue;
        }
        if (!quoted && rest.substr(i).starts_with(sep)) {
          start({}, number);
          fresh = true;
          i += sep.size();
          continue;
        }
        if (!quoted && !quotes && rest[i] == '\\' && rest.substr(i + 1).starts_with(sep)) {
          cells.back().text += sep;
          i += 1 + sep.size();
          continue;
        }
        const std::size_t n = char_size(rest, i, encoding);
        cells.back().text += rest.substr(i, n);
        i += n;
      }
    }
    first_done = true;
  }
  return cells;
}

// Writes a closed block's rows as records.
void write(const Block& block, std::uint64_t opened, std::uint64_t block_bytes, Reader& reader) {
  char format = block.mark == ',' ? 'c' : block.mark == ':' ? 'd' : 'p';
  std::string sep(1, block.mark), chosen;
  std::uint64_t cols = 0;
  for (const std::string& above : block.above) {
    std::string_view rest;
    if (fit(block, above, rest) != Fit::text) continue;
    rest = trimmed(rest);
    if (rest.size() < 2 || rest.front() != '[' || rest.back() != ']') continue;
    const std::string_view list = rest.substr(1, rest.size() - 2);
    std::vector<std::string_view> items;
    char quote = 0;
    std::size_t from = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (quote) {
        if (list[i] == quote) quote = 0;
      } else if (list[i] == '"' || list[i] == '\'') {
        quote = list[i];
      } else if (list[i] == ',') {
        items.push_back(list.substr(from, i - from));
        from = i + 1;
      }
    }
    items.push_back(list.substr(from));
    for (std::string_view item : items) {
      const std::size_t eq = item.find('=');
      if (eq == std::string_view::npos) continue;
      const std::string_view key = trimmed(item.substr(0, eq));
      std::string_view value = trimmed(item.substr(eq + 1));
      if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        value = value.substr(1, value.size() - 2);
      if (key == "cols") cols = count_cols(value);
      if (key == "format" && (value == "csv" || value == "tsv")) {
        format = 'c';
        sep = value == "csv" ? "," : "\t";
      } else if (key == "format" && value == "dsv") {
        format = 'd';
        sep = ":";
      } else if (key == "format" && value == "psv") {
        format = 'p';
        sep = "|";
      }
      if (key == "separator" && !value.empty()) chosen = value;
    }
  }
  if (!chosen.empty()) sep = chosen == "\\t" ? "\t" : chosen;
  std::uint64_t first = 0;
  const std::vector<Cell> cells = cut(block, format, sep, reader.encoding, first);
  if (cells.empty()) return;
  const std::uint64_t columns = cols ? cols : std::max<std::uint64_t>(first, 1);
  const std::uint64_t limit = kCellsPerByte * block_bytes + kFreeCells;
  if (columns > limit || columns > cells.size() + kFreeCells)
    return reader.fail(Failure::too_many_cells, opened);
  const std::size_t width = columns;
  // By column: rows below that a span from above still covers, and what the row in hand holds.
  std::vector<std::uint64_t> covered(width, 0), coming(width, 0);
  std::vector<const Cell*> row(width, nullptr);
  std::vector<bool> taken(width, false);
  std::uint64_t table_cells = 0, number = cells.front().number;
  std::size_t column = 0;
  bool any = false;
  const std::string join = reader.settings.join.value_or("\n");
  auto flush = [&] {
    if (width > limit - std::min(limit, table_cells))
      return reader.fail(Failure::too_many_cells, number);
    table_cells += width;
    std::string record;
    for (std::size_t c = 0; c < width; ++c) {
      std::string cell;
      if (row[c]) {
        std::string_view text = row[c]->text;
        bool some = false;
        for (std::size_t from = 0;;) {
          const std::size_t to = text.find('\n', from);
          const std::string_view piece = trimmed(
              text.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
          if (!piece.empty()) {
            if (some) cell += join;
            cell += piece;
            some = true;
          }
          if (to == std::string_view::npos) break;
          from = to + 1;
        }
      }
      if (c > 0) record += ',';
      if (cell.find_first_of(",\"\r\n") == std::string::npos) {
        record += cell;
        continue;
      }
      record += '"';
      for (const char ch : cell) record += ch == '"' ? std::string("\"\"") : std::string(1, ch);
      record += '"';
    }
    reader.outcome.csv += record + "\r\n";
    ++reader.outcome.records;
    for (std::size_t k = 0; k < width; ++k) {
      covered[k] = std::max<std::uint64_t>(covered[k] > 0 ? covered[k] - 1 : 0, coming[k]);
      coming[k] = 0;
      taken[k] = false;
      row[k] = nullptr;
    }
    column = 0;
    any = false;
  };
  for (const Cell& cell : cells) {
    const std::uint64_t copies = std::min<std::uint64_t>(cell.marks.copies, limit + 1);
    for (std::uint64_t copy = 0; copy < copies && !reader.failed; ++copy) {
      while (!reader.failed) {
        while (column < width && (covered[column] > 0 || taken[column])) ++column;
        if (column < width) break;
        flush();
      }
      if (reader.failed) return;
      if (!any) number = cell.number;
      any = true;
      row[column] = &cell;
      const std::size_t span = std::min<std::uint64_t>(cell.marks.colspan, width - column);
      const std::uint64_t below = std::min<std::uint64_t>(cell.marks.rowspan, cells.size()) - 1;
      for (std::size_t k = column; k < column + span; ++k) {
        taken[k] = true;
        coming[k] = std::max(coming[k], below);
      }
      column += span;
      if (column >= width) flush();
    }
    if (reader.failed) return;
  }
  if (any) flush();
}

}  // namespace asciidoc

}  // namespace

// A line that no table goes on across by its bytes, escape sequences and
// all: no lead byte of a box-drawing character, | or +, no three of - = ~ in
// a row, no : first after spaces, no full-width + - = | (nor, in code page 932, their two bytes
// where they start inside another character).
bool plain_by_bytes(std::string_view bytes, Encoding encoding) {
  const char lead = encoding == Encoding::utf8 ? '\xE2' : '\x84';
  if (bytes.find_first_of(std::string{lead, '|', '+'}) != std::string_view::npos) return false;
  const std::array<std::string_view, 4> fullwidth =
      encoding == Encoding::utf8
          ? std::array<std::string_view, 4>{"\xEF\xBC\x8B", "\xEF\xBC\x8D", "\xEF\xBC\x9D",
                                            "\xEF\xBD\x9C"}
          : std::array<std::string_view, 4>{"\x81\x7B", "\x81\x7C", "\x81\x81", "\x81\x62"};
  for (std::string_view form : fullwidth)
    if (bytes.find(form) != std::string_view::npos) return false;
  for (std::string_view three : {"---", "===", "~~~"})
    if (bytes.find(three) != std::string_view::npos) return false;
  const std::size_t start = bytes.find_first_not_of(" \t");
  return start == std::string_view::npos || bytes[start] != ':';
}

Outcome convert(std::string_view source, Encoding encoding, const Settings& settings) {
  Reader reader{encoding, settings, {}, false, {}, 0,  false, false, false,
                0,        0,        0,  true,  {}, {}, false, {}};
  if (source.ends_with('\x1A')) source.remove_suffix(1);
  if (encoding == Encoding::utf8 && source.starts_with("\xEF\xBB\xBF")) {
    source.remove_prefix(3);
    reader.outcome.csv = "\xEF\xBB\xBF";
  }
  // Physical lines: CR, LF and CR LF end one; a last line without an end counts.
  std::vector<std::string_view> physical;
  std::size_t start = 0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] != '\r' && source[i] != '\n') continue;
    physical.push_back(source.substr(start, i - start));
    if (source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < source.size()) physical.push_back(source.substr(start));
  const auto grid_line = [&](std::size_t n, bool delimiter) {
    Line line;
    line.number = n + 1;
    line.raw = physical[n].size();
    if (line.raw <= settings.long_line_bytes) {
      line.text = without_escapes(physical[n]);
      if (!plain_by_bytes(physical[n], encoding)) classify(line, encoding);
    }
    // A delimiter is no line of any other table.
    if (delimiter) line.kind = Kind::prose;
    reader.take(std::move(line));
  };
  // An AsciiDoc block in progress, its lines held until it closes; one that
  // does not close is read again, as any other lines.
  std::optional<asciidoc::Block> block;
  std::vector<std::pair<std::uint64_t, std::string>> above;
  std::uint64_t block_bytes = 0;
  const auto read_again = [&] {
    for (std::size_t i = 0; i < block->lines.size() && !reader.failed; ++i)
      grid_line(block->lines[i].first - 1, i == 0);
    block.reset();
    above.clear();
  };
  for (std::size_t n = 0; n < physical.size() && !reader.failed; ++n) {
    const std::string_view bytes = physical[n];
    const std::uint64_t number = n + 1;
    if (bytes.size() > settings.long_line_bytes) {
      if (block) read_again();
      if (!reader.failed) grid_line(n, false);
      continue;
    }
    if (block) {
      const std::size_t cost =
          bytes.size() + asciidoc::kLineCost +
          asciidoc::kMarkCost * std::count(bytes.begin(), bytes.end(), block->mark);
      std::string_view rest;
      const asciidoc::Fit fit = asciidoc::fit(*block, bytes, rest);
      const std::uint64_t opened = block->lines[0].first;
      if (number > opened + asciidoc::kReach || block->held + cost > settings.hold_bytes ||
          fit == asciidoc::Fit::lacks) {
        read_again();
        if (reader.failed) break;
      } else {
        block_bytes += bytes.size() + 1;
        const std::string_view t = asciidoc::trimmed(rest);
        if (fit == asciidoc::Fit::text && !rest.empty() && rest[0] == block->mark &&
            t.size() == block->equals + 1 &&
            t.find_first_not_of('=', 1) == std::string_view::npos) {
          grid_line(opened - 1, true);
          if (!reader.failed) asciidoc::write(*block, opened, block_bytes, reader);
          block.reset();
          above.clear();
          continue;
        }
        block->lines.emplace_back(number, bytes);
        block->held += cost;
        continue;
      }
    }
    if (const auto d = asciidoc::delimiter(bytes)) {
      block.emplace();
      block->prefix = std::string(bytes.substr(0, d->prefix));
      block->mark = d->mark;
      block->equals = d->equals;
      if (!above.empty() && above.back().first + 1 == number)
        for (const auto& a : above) block->above.push_back(a.second);
      block->lines.emplace_back(number, bytes);
      block->held = bytes.size() + asciidoc::kLineCost;
      block_bytes = bytes.size() + 1;
      continue;
    }
    if (asciidoc::above_line(bytes) && bytes.size() <= asciidoc::kAboveBytes) {
      if (!above.empty() && above.back().first + 1 != number) above.clear();
      if (above.size() == asciidoc::kAboveLines) above.erase(above.begin());
      above.emplace_back(number, std::string(bytes));
    }
    grid_line(n, false);
  }
  if (block && !reader.failed) read_again();
  if (!reader.failed) reader.settle_dashes(nullptr);
  if (!reader.failed) reader.end();
  if (!reader.failed) reader.end_columns();
  return reader.outcome;
}

}  // namespace vemaru::grid_model
