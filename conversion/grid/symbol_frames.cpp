#include "grid/symbol_frames.h"

#include <algorithm>

#include "grid/chars.h"

namespace vemaru::detail {

namespace {

// No frame is drawn wider than this; a longer line ends one.
constexpr std::size_t kFrameLine = 4096;
// The lines and bytes held between a frame's first rule and the next: past
// either, the lines are no frame's.
constexpr std::size_t kHeldLines = 256;
constexpr std::size_t kHeldBytes = 64 * 1024;

// Returns the first and past the last byte of a line that is no space (nor
// the CR of a CR LF).
std::pair<std::size_t, std::size_t> body_of(std::string_view bytes) {
  std::size_t a = 0;
  std::size_t b = bytes.size();
  while (a < b && bytes[a] == ' ') ++a;
  while (b > a && (bytes[b - 1] == ' ' || bytes[b - 1] == '\r')) --b;
  return {a, b};
}

// Tells whether a rule that starts a frame, its junctions at the columns
// given, is one the reading knows in its own right (+---+, |---|, tabled's
// dots style) or a line of - = or _ alone (Markdown's headings and breaks,
// column rules): no frame starts there.
bool known_rule(std::string_view bytes, const std::vector<std::uint32_t>& junctions) {
  const auto corner = static_cast<unsigned char>(bytes[junctions.front()]);
  const auto fill = static_cast<unsigned char>(bytes[junctions.front() + 1]);
  if (corner == '|' || corner == ':') return true;
  // A line of dots alone is prose to the reading, and may be the rule of a
  // frame of : bars (SwiftyTextTable's fences); dots beside a rule are its own.
  if (corner == '.') return fill != '.';
  if (corner == fill) return corner == '-' || corner == '=' || corner == '_';
  if (fill != '-' && fill != '=' && fill != '~') return false;
  for (const std::uint32_t junction : junctions)
    if (bytes[junction] != '+') return false;
  return true;
}

// Tells whether a rule of a frame's shape is one of tabled's dots style
// (:....:), which closes a table of its own under a line of dots.
bool colon_rule(std::string_view bytes, const std::vector<std::uint32_t>& junctions) {
  return bytes[junctions.front()] == ':' && bytes[junctions.front() + 1] == '.';
}

// Returns a character's bytes and their count, as one number.
std::uint64_t char_key(const unsigned char* p, std::uint32_t size) {
  std::uint64_t key = 0;
  for (std::uint32_t i = 0; i < size && i < 4; ++i) key = key << 8 | p[i];
  return key | std::uint64_t{size} << 32;
}

}  // namespace

bool SymbolFrames::read_rule(std::string_view bytes, std::vector<std::uint32_t>& junctions) const {
  auto [a, b] = body_of(bytes);
  if (b - a < 3) return false;
  const auto corner = static_cast<unsigned char>(bytes[a]);
  const auto fill = static_cast<unsigned char>(bytes[a + 1]);
  if (!SymbolFrames::is_mark(corner) || !SymbolFrames::is_mark(fill)) return false;
  junctions.clear();
  junctions.push_back(static_cast<std::uint32_t>(a));
  if (fill == corner) {
    for (std::size_t i = a; i < b; ++i)
      if (bytes[i] != bytes[a]) return false;
    junctions.push_back(static_cast<std::uint32_t>(b - 1));
    return true;
  }
  // Runs of the fill between single junctions, which may differ from each
  // other (corners of their own, as prettytable lets one set them).
  for (std::size_t i = a + 1; i < b; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == fill) continue;
    if (!SymbolFrames::is_mark(c) || static_cast<unsigned char>(bytes[i - 1]) != fill) return false;
    junctions.push_back(static_cast<std::uint32_t>(i));
  }
  return static_cast<unsigned char>(bytes[b - 1]) != fill;
}

bool SymbolFrames::read_bars(std::string_view bytes, std::vector<Bar>& bars) {
  // The bars stand at the junctions in one of the two widths of East Asian
  // ambiguous characters; each is followed on its own.
  struct Width {
    std::uint32_t column = 0;
    std::size_t next = 0;  // the junction to meet next
    bool failed = false;
    bool stray_pipe = false;  // a | off the junctions
    std::uint64_t inner = 0;  // the bar at the junctions inside the frame
    std::vector<Bar>* bars = nullptr;
    std::vector<std::uint32_t>* filled = nullptr;  // the columns text fills
    std::vector<std::uint32_t>* inside = nullptr;  // the columns of B off the junctions
  };
  std::vector<Bar>& other_bars = other_bars_;
  other_bars.clear();
  bars.clear();
  Width widths[2];
  widths[0].bars = &bars;
  widths[1].bars = &other_bars;
  filled_.clear();
  other_filled_.clear();
  inside_.clear();
  other_inside_.clear();
  widths[0].filled = &filled_;
  widths[1].filled = &other_filled_;
  widths[0].inside = &inside_;
  widths[1].inside = &other_inside_;
  widths[0].inner = widths[1].inner = inner_bar_;
  std::uint64_t bar = bar_;
  const std::uint64_t pipe = char_key(reinterpret_cast<const unsigned char*>("|"), 1);
  const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = begin + bytes.size();
  for (const unsigned char* p = begin; p < end;) {
    const GridChar c = grid_char(encoding_, p, end);
    const bool ascii = c.size == 1 && *p < 0x80;
    const bool space = ascii && (*p == ' ' || *p == '\t' || (*p == '\r' && p + 1 == end));
    // A bar is ASCII punctuation or a character of another script (tablewriter's ‡).
    const bool mark = ascii ? SymbolFrames::is_mark(*p) : c.size > 1;
    const std::uint64_t key = char_key(p, c.size);
    if (bar == 0 && !space) {
      if (!mark) return false;
      bar = key;
    }
    for (std::size_t k = 0; k < 2; ++k) {
      Width& w = widths[k];
      if (w.failed) continue;
      const bool junction_left = w.next < columns_.size();
      bool at_junction = false;
      if (junction_left && w.column > columns_[w.next]) {
        w.failed = true;  // a wide character across a junction
      } else if (junction_left && w.column == columns_[w.next]) {
        // The bars inside the frame may be drawn in a character of their
        // own (table2ascii's : between | at the ends), the same on every line.
        const bool outer = w.next == 0 || w.next + 1 == columns_.size();
        if (!outer && w.inner == 0 && mark) w.inner = key;
        if (key == (outer ? bar : w.inner)) {
          w.bars->push_back({static_cast<std::size_t>(p - begin), c.size,
                             std::max<std::uint32_t>(k == 0 ? c.width : c.other_width, 1)});
          ++w.next;
          at_junction = true;
        } else {
          w.failed = true;
        }
      } else if (!space && (w.next == 0 || !junction_left)) {
        w.failed = true;  // text outside the frame
      } else if (key == bar) {
        w.inside->push_back(w.column);
      }
      // A | in a cell's text would be read as a bar once the frame is translated.
      if (ascii && *p == '|' && !at_junction) w.stray_pipe = true;
      const std::uint32_t width = k == 0 ? c.width : c.other_width;
      if (!space && !at_junction)
        for (std::uint32_t i = 0; i < width; ++i) w.filled->push_back(w.column + i);
      w.column = ascii && *p == '\t' ? next_tab_stop(w.column) : w.column + width;
    }
    p += c.size;
  }
  for (std::size_t k = 0; k < 2; ++k) {
    const Width& w = widths[k];
    if (w.failed || w.next != columns_.size()) continue;
    if (w.stray_pipe && (bar != pipe || (w.inner != 0 && w.inner != pipe))) continue;
    if (k == 1) {
      bars.swap(other_bars);
      filled_.swap(other_filled_);
      inside_.swap(other_inside_);
    }
    bar_ = bar;
    inner_bar_ = w.inner;
    return true;
  }
  return false;
}

void SymbolFrames::hold(std::string_view bytes, std::uint64_t number, bool rule) {
  held_.push_back({held_text_.size(), bytes.size(), number, rule});
  held_text_.append(bytes);
  held_contents_ += rule ? 0 : 1;
  if (rule || junctions_.size() > 2) return;
  // Bars that stand at the same columns on every line between rules of one
  // character are the bars between its columns.
  if (held_contents_ == 1) {
    inner_ = inside_;
  } else {
    const auto kept = std::set_intersection(inner_.begin(), inner_.end(), inside_.begin(),
                                            inside_.end(), inner_.begin());
    inner_.erase(kept, inner_.end());
  }
  // A frame with no junction inside: note the columns its text leaves blank.
  if (held_contents_ == 1) spaced_.assign(junctions_.back() + 1, 1);
  for (const std::uint32_t column : filled_)
    if (column < spaced_.size()) spaced_[column] = 0;
  if (!filled_.empty()) texts_.emplace_back(filled_.front(), filled_.back());
}

bool SymbolFrames::set_apart() const {
  if (junctions_.size() > 2) return true;
  // Columns set apart by spaces: a gap of two columns or more that every
  // line leaves blank, with text on both sides of it in two lines or more
  // (a banner's lines of prose share none).
  const std::uint32_t last = junctions_.back();
  for (std::uint32_t g = junctions_.front() + 1; g < last;) {
    if (spaced_[g] == 0) {
      ++g;
      continue;
    }
    std::uint32_t end = g;
    while (end < last && spaced_[end] != 0) ++end;
    if (end - g >= 2) {
      std::size_t across = 0;
      for (const auto& [first, final] : texts_) across += first < g && final >= end ? 1 : 0;
      if (across >= 2) return true;
    }
    g = end;
  }
  return false;
}

bool SymbolFrames::start(std::string_view bytes, std::uint64_t number) {
  state_ = State::none;
  bar_ = 0;
  inner_bar_ = 0;
  if (!read_rule(bytes, rule_junctions_)) return false;
  if (known_rule(bytes, rule_junctions_)) return false;
  junctions_.swap(rule_junctions_);
  columns_ = junctions_;
  inner_.clear();
  hold(bytes, number, true);
  state_ = State::candidate;
  return true;
}

void SymbolFrames::pass(std::string_view bytes, std::uint64_t number) {
  out_lines_.push_back({out_text_.size(), bytes.size(), number, false});
  out_text_.append(bytes);
}

void SymbolFrames::release_held() {
  for (const Held& line : held_)
    pass(std::string_view(held_text_).substr(line.offset, line.size), line.number);
  held_.clear();
  held_text_.clear();
  held_contents_ = 0;
  texts_.clear();
}

void SymbolFrames::translate(std::string_view bytes, std::uint64_t number, bool rule) {
  const std::size_t from = out_text_.size();
  if (!rule) {
    // Each bar becomes a | and spaces as wide as it was, so the text keeps its columns.
    std::size_t at = 0;
    for (const Bar& bar : bars_) {
      out_text_.append(bytes.substr(at, bar.offset - at));
      out_text_.push_back('|');
      out_text_.append(bar.width - 1, ' ');
      at = bar.offset + bar.size;
    }
    out_text_.append(bytes.substr(at));
    out_lines_.push_back({from, out_text_.size() - from, number, false});
    return;
  }
  pass(bytes, number);
  char* const line = out_text_.data() + from;
  auto [a, b] = body_of(bytes);
  const char fill = bytes[a + 1] == '=' && bytes[a] != '=' ? '=' : '-';
  // The rule is one of the frame's: its junctions are where the bars stand.
  std::size_t next = 0;
  for (std::size_t i = a; i < b; ++i) {
    const bool junction = next < columns_.size() && columns_[next] == i;
    next += junction ? 1 : 0;
    line[i] = junction ? '+' : fill;
  }
}

void SymbolFrames::translate_held() {
  for (const Held& line : held_) {
    const std::string_view bytes = std::string_view(held_text_).substr(line.offset, line.size);
    if (line.rule)
      read_rule(bytes, rule_junctions_);
    else
      read_bars(bytes, bars_);
    translate(bytes, line.number, line.rule);
  }
  held_.clear();
  held_text_.clear();
  held_contents_ = 0;
  texts_.clear();
}

bool SymbolFrames::step(std::string_view bytes, std::uint64_t number) {
  if (bytes.size() > kFrameLine) {
    release_held();
    state_ = State::none;
    return false;
  }
  switch (state_) {
    case State::none:
      return start(bytes, number);
    case State::candidate:
      if (read_rule(bytes, rule_junctions_)) {
        if (rule_junctions_ == junctions_ && held_contents_ > 0 &&
            !colon_rule(bytes, rule_junctions_)) {
          // The evidence: rule, lines that keep to it, a rule like it, and
          // columns that are no banner's.
          if (junctions_.size() == 2 && !inner_.empty()) {
            columns_.assign({junctions_.front()});
            columns_.insert(columns_.end(), inner_.begin(), inner_.end());
            columns_.push_back(junctions_.back());
          }
          if (columns_.size() > 2 || set_apart()) {
            translate_held();
            read_rule(bytes, rule_junctions_);
            translate(bytes, number, true);
            state_ = State::frame;
            return true;
          }
          if (held_.size() < kHeldLines && held_text_.size() + bytes.size() <= kHeldBytes) {
            hold(bytes, number, true);
            return true;
          }
        }
      } else if (held_.size() < kHeldLines && held_text_.size() + bytes.size() <= kHeldBytes &&
                 read_bars(bytes, bars_)) {
        hold(bytes, number, false);
        return true;
      }
      release_held();
      return start(bytes, number);
    case State::frame:
      if (read_rule(bytes, rule_junctions_)) {
        if (rule_junctions_ == junctions_ && !colon_rule(bytes, rule_junctions_)) {
          translate(bytes, number, true);
          return true;
        }
      } else if (read_bars(bytes, bars_)) {
        translate(bytes, number, false);
        return true;
      }
      return start(bytes, number);
  }
  return false;
}

void SymbolFrames::give(std::vector<Out>& out) const {
  out.clear();
  for (const Held& line : out_lines_)
    out.push_back({std::string_view(out_text_).substr(line.offset, line.size), line.number});
}

bool SymbolFrames::take_held(std::string_view bytes, std::uint64_t number, std::vector<Out>& out) {
  out_lines_.clear();
  out_text_.clear();
  const bool taken = step(bytes, number);
  give(out);
  return taken;
}

void SymbolFrames::finish(std::vector<Out>& out) {
  out_lines_.clear();
  out_text_.clear();
  release_held();
  state_ = State::none;
  give(out);
}

void SymbolFrames::release_room() {
  if (state_ == State::candidate) return;
  held_ = {};
  held_text_ = {};
  out_text_ = {};
  out_lines_ = {};
}

}  // namespace vemaru::detail
