// Frames drawn in other characters than + - = |, learnt from the table itself.
//
// A table library may draw its frame in any characters: @~~~~@~~~~@ rules
// and ! a ! b ! lines, or a frame of + all round. A rule of such a frame is
// runs of one fill character F between single junction characters (C F+ C
// F+ ... C, all ASCII punctuation, the corners maybe others than the
// junctions inside: &~~~@~~~^), or one character alone
// (+++++, its junctions the two ends). The lines between two rules have a bar
// character B at every junction of the rules. Such a frame is one only on
// evidence: two rules with the same junctions and at least one line between
// them whose B stand at exactly those columns; a frame with no junction
// inside needs columns set apart by spaces too (a gap that every line leaves
// blank, with text on both sides of it in two lines), so that a banner of
// one cell stays prose. Then each of its lines goes on
// to the reading in + - | (a rule's junctions become +, its fill -, a line's
// B at the junctions |), and the frame goes on while its lines keep to it.
// Lines that no such frame holds pass as they are, in order. No blank line
// is part of a frame, so a fresh SymbolFrames reads the lines after a blank
// line as one that saw all before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vemaru/conversion.h"

namespace vemaru::detail {

// Holds the lines that may start a frame drawn in other characters and
// translates the lines of one found.
class SymbolFrames {
 public:
  // A line to read next: bytes and its 1-based number.
  struct Out {
    std::string_view bytes;
    std::uint64_t number = 0;
  };

  explicit SymbolFrames(Encoding encoding) : encoding_(encoding) {}

  // Takes the next physical line. Fills out with the lines to read before it
  // (held before, or this one translated), valid up to the next call; true
  // when the line itself is among them or held, false when it is to be read
  // as it is after them.
  bool take(std::string_view bytes, std::uint64_t number, std::vector<Out>& out) {
    // Most lines start no frame: a rule starts with two marks.
    if (state_ == State::none && !may_start(bytes)) {
      out.clear();
      return false;
    }
    return take_held(bytes, number, out);
  }
  // Ends the lines (the source, or a line too long to hold): fills out with
  // the lines held, as they are.
  void finish(std::vector<Out>& out);
  // Gives back the room a large frame took.
  void release_room();

 private:
  // A bar in the line in hand: its bytes and its width in the width chosen.
  struct Bar {
    std::size_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t width = 0;
  };
  struct Held {
    std::size_t offset = 0;  // in held_text_
    std::size_t size = 0;
    std::uint64_t number = 0;
    bool rule = false;
  };
  enum class State : std::uint8_t { none, candidate, frame };

  // Tells whether a line may be a rule of such a frame by its first two
  // characters that are no space: ASCII punctuation, a | not first.
  static bool may_start(std::string_view bytes) {
    std::size_t a = 0;
    while (a < bytes.size() && bytes[a] == ' ') ++a;
    if (bytes.size() - a < 3) return false;
    const auto first = static_cast<unsigned char>(bytes[a]);
    const auto second = static_cast<unsigned char>(bytes[a + 1]);
    if (first == '|' || !is_mark(first) || !is_mark(second)) return false;
    // Rules the reading knows in its own right start none (see known_rule()),
    // told here without finding their junctions: those of tabled's dots
    // style, lines of - = or _ alone, and ASCII rules of + and runs of - =
    // or ~, where any other mark would be a junction of a frame's own. A
    // line of dots alone is the rule of a frame of its own.
    if (first == ':') return false;
    if (first == '.') {
      const std::size_t end = bytes.find_last_not_of(' ');
      return bytes.find_first_not_of('.', a) > end;
    }
    if (first == second) return first != '-' && first != '=' && first != '_';
    if (first == '+' && (second == '-' || second == '=' || second == '~')) {
      for (std::size_t i = a + 2; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c != second && c != '+' && is_mark(c)) return true;
      }
      return false;
    }
    return true;
  }
  // Tells whether c is ASCII punctuation or a symbol: ! to /, : to @, [ to `, { to ~.
  static bool is_mark(unsigned char c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
  }
  // Takes a line past may_start().
  bool take_held(std::string_view bytes, std::uint64_t number, std::vector<Out>& out);

  // Finds the junctions of a rule of such a frame in bytes; false when it is none.
  bool read_rule(std::string_view bytes, std::vector<std::uint32_t>& junctions) const;
  // Finds the bytes of the bars of a line between rules with junctions_ (the
  // bar learnt_, or learnt from the line when learnt_ is 0); false when the
  // line does not keep to the frame.
  bool read_bars(std::string_view bytes, std::vector<Bar>& bars);
  // Tells whether the lines held show columns: junctions inside the frame,
  // or columns set apart by spaces.
  bool set_apart() const;
  // Starts a candidate at a rule, or leaves the line to pass; true when held.
  bool start(std::string_view bytes, std::uint64_t number);
  void hold(std::string_view bytes, std::uint64_t number, bool rule);
  // Takes the line in hand; true when it is held or passed translated.
  bool step(std::string_view bytes, std::uint64_t number);
  // Passes the lines held as they are.
  void release_held();
  // Passes the lines held, translated.
  void translate_held();
  // Passes a line of the frame in + - |.
  void translate(std::string_view bytes, std::uint64_t number, bool rule);
  // Passes a line.
  void pass(std::string_view bytes, std::uint64_t number);
  // Points out at the lines passed.
  void give(std::vector<Out>& out) const;

  Encoding encoding_;
  State state_ = State::none;
  // B, once a line between rules showed it, and the bar inside the frame:
  // the bytes of one character (any but ASCII letters, digits and spaces)
  // and their count above them, 0 before.
  std::uint64_t bar_ = 0;
  std::uint64_t inner_bar_ = 0;
  std::vector<std::uint32_t> junctions_;
  // Where the bars stand: the junctions, or with a rule of one character
  // alone the columns of B that every line between its rules shares.
  std::vector<std::uint32_t> columns_;
  std::vector<std::uint32_t> inner_;   // ... those columns inside, while held
  std::vector<std::uint32_t> inside_;  // the columns of B off the junctions in the line in hand
  std::vector<std::uint32_t> other_inside_;    // ... in the other width
  std::vector<std::uint32_t> rule_junctions_;  // of the line in hand
  std::vector<Bar> bars_;                      // in the line in hand
  std::vector<Bar> other_bars_;                // ... in the other width
  std::vector<std::uint32_t> filled_;          // the columns its text fills
  std::vector<std::uint32_t> other_filled_;    // ... in the other width
  // A frame with no junction inside, held: the columns that every line
  // leaves blank (1), and each line's first and last column of text.
  std::vector<std::uint8_t> spaced_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> texts_;
  std::vector<Held> held_;
  std::string held_text_;
  std::size_t held_contents_ = 0;
  std::string out_text_;
  std::vector<Held> out_lines_;  // in out_text_
};

}  // namespace vemaru::detail
