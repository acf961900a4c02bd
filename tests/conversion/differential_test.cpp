// Random documents through the reference model and through the core: both must
// give the same bytes and stop at the same failure on the same line, however
// the source is cut into pieces and whichever line path the core takes.
//
// A disagreement prints the document's seed, the input shrunk to a small
// input that still disagrees (as a C string literal) and both outcomes.
#include <gtest/gtest.h>
#include <vemaru/conversion.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "converter.h"
#include "differential_support.h"
#include "reference_model.h"
#include "threads/pipeline.h"

namespace {

using vemaru::Encoding;
using vemaru::Failure;
using vemaru::model::Outcome;
using vemaru::testing::literal;
using vemaru::testing::Random;
using vemaru::testing::shrink;

// One character in both encodings.
struct Glyph {
  std::string_view cp932;
  std::string_view utf8;
};

// The characters that classify a line.
constexpr Glyph top_light{"\x84\xA1", "\xE2\x94\x8C"};     // ┌
constexpr Glyph top_heavy{"\x84\xAC", "\xE2\x94\x8F"};     // ┏
constexpr Glyph bottom_light{"\x84\xA4", "\xE2\x94\x94"};  // └
constexpr Glyph bottom_heavy{"\x84\xAF", "\xE2\x94\x97"};  // ┗
constexpr std::array<Glyph, 4> separators{{
    {"\x84\xA5", "\xE2\x94\x9C"},  // ├
    {"\x84\xB0", "\xE2\x94\xA3"},  // ┣
    {"\x84\xB5", "\xE2\x94\xA0"},  // ┠
    {"\x84\xBA", "\xE2\x94\x9D"},  // ┝
}};
constexpr Glyph bar_light{"\x84\xA0", "\xE2\x94\x82"};  // │
constexpr Glyph bar_heavy{"\x84\xAB", "\xE2\x94\x83"};  // ┃
constexpr std::array<Glyph, 10> classifying{{
    top_light,
    top_heavy,
    bottom_light,
    bottom_heavy,
    separators[0],
    separators[1],
    separators[2],
    separators[3],
    bar_light,
    bar_heavy,
}};

constexpr Glyph ideographic_space{"\x81\x40", "\xE3\x80\x80"};

// Rules, right-hand corners and tees, crossings: none of them classifies a line.
constexpr std::array<Glyph, 22> other_box{{
    {"\x84\x9F", "\xE2\x94\x80"},  // ─
    {"\x84\xAA", "\xE2\x94\x81"},  // ━
    {"\x84\xA6", "\xE2\x94\xAC"},  // ┬
    {"\x84\xA9", "\xE2\x94\xBC"},  // ┼
    {"\x84\xA7", "\xE2\x94\xA4"},  // ┤
    {"\x84\xA2", "\xE2\x94\x90"},  // ┐
    {"\x84\xA3", "\xE2\x94\x98"},  // ┘
    {"\x84\xA8", "\xE2\x94\xB4"},  // ┴
    {"\x84\xB1", "\xE2\x94\xB3"},  // ┳
    {"\x84\xB4", "\xE2\x95\x8B"},  // ╋
    {"\x84\xB2", "\xE2\x94\xAB"},  // ┫
    {"\x84\xAD", "\xE2\x94\x93"},  // ┓
    {"\x84\xAE", "\xE2\x94\x9B"},  // ┛
    {"\x84\xB6", "\xE2\x94\xAF"},  // ┯
    {"\x84\xB9", "\xE2\x94\xBF"},  // ┿
    {"\x84\xB7", "\xE2\x94\xA8"},  // ┨
    {"\x84\xBE", "\xE2\x95\x82"},  // ╂
    {"\x84\xBC", "\xE2\x94\xA5"},  // ┥
    {"\x84\xBB", "\xE2\x94\xB0"},  // ┰
    {"\x84\xB8", "\xE2\x94\xB7"},  // ┷
    {"\x84\xBD", "\xE2\x94\xB8"},  // ┸
    {"\x84\xB3", "\xE2\x94\xBB"},  // ┻
}};

// Text of Japanese tables, with code page 932 trail bytes that look like
// ASCII (0x5C, 0x7C, 0x7E, 0x40) or like the lead of a box character (0x84, 0x81).
constexpr std::array<Glyph, 25> words{{
    {"\x95\x69", "\xE5\x93\x81"},  // 品
    {"\x96\xBC", "\xE5\x90\x8D"},  // 名
    {"\x90\x94", "\xE6\x95\xB0"},  // 数
    {"\x97\xCA", "\xE9\x87\x8F"},  // 量
    {"\x82\xE8", "\xE3\x82\x8A"},  // り
    {"\x82\xF1", "\xE3\x82\x93"},  // ん
    {"\x82\xB2", "\xE3\x81\x94"},  // ご
    {"\x95\x5C", "\xE8\xA1\xA8"},  // 表
    {"\x83\x5C", "\xE3\x82\xBD"},  // ソ
    {"\x94\x5C", "\xE8\x83\xBD"},  // 能
    {"\x83\x7C", "\xE3\x83\x9D"},  // ポ
    {"\x97\x5C", "\xE4\xBA\x88"},  // 予
    {"\x8F\x5C", "\xE5\x8D\x81"},  // 十
    {"\x89\x7E", "\xE5\x86\x86"},  // 円
    {"\x8B\x40", "\xE6\xA9\x9F"},  // 機
    {"\x83\x81", "\xE3\x83\xA1"},  // メ
    {"\x83\x84", "\xE3\x83\xA4"},  // ヤ
    {"\x89\x84", "\xE5\xBB\xB6"},  // 延
    {"\x90\x84", "\xE6\x8E\xA8"},  // 推
    {"\x82\x81", "\xEF\xBD\x81"},  // ａ
    {"\x81\x61", "\xE2\x88\xA5"},  // ∥
    {"\x81\x7E", "\xC3\x97"},      // ×
    {"\xB1", "\xEF\xBD\xB1"},      // ｱ
    {"\xC3", "\xEF\xBE\x83"},      // ﾃ
    {"\xA9", "\xEF\xBD\xA9"},      // ｩ
}};

// Byte strings that are no character of their encoding, or that sit where a
// misreading of the lead and trail bytes would find a bar or a space.
constexpr std::array<std::string_view, 13> cp932_oddities{
    "\x81",          // a lead byte, alone unless a trail byte follows
    "\x9F",          //
    "\xFC",          //
    "\x81\x20",      // a lead byte before a space is a character by itself
    "\x88\x7F",      // 0x7F is no trail byte
    "\x8E\xFD",      // nor is 0xFD
    "\x83\x81\x40",  // メ then @: no ideographic space
    "\x84\x84\xA0",  // a pair of two 0x84, then 0xA0: no bar
    "\x80",          // single bytes that are no lead
    "\xA0",          //
    "\xFD\xFE\xFF",  //
    "\x1A",          // the end-of-file mark inside the text
    "\t",            //
};

// Lead bytes of pairs whose trail byte 0x84 is followed by the second byte of
// a box character: ヤ延推 and others, then 0xA0, 0xA1, ... but no box character.
constexpr std::array<char, 7> leads_before_0x84{'\x81', '\x83', '\x89', '\x90',
                                                '\x95', '\xE0', '\xFC'};

constexpr std::array<std::string_view, 18> utf8_oddities{
    "\x80",              // a lone continuation byte
    "\xBF\xBF",          //
    "\xE2\x94",          // a box character cut short
    "\xE2",              //
    "\xE3\x80",          // an ideographic space cut short
    "\xC0\xA0",          // an overlong space
    "\xE0\x80\xA0",      //
    "\xE0\x94\x82",      // an overlong-looking bar
    "\xED\xA0\x80",      // a surrogate
    "\xF4\x90\x80\x80",  // past U+10FFFF
    "\xF5\x80",          //
    "\xFE\xFF",          //
    "\xE2\x94\x20",      // a lead and a continuation, then a space
    "\xF0\x9F\x98\x80",  // a four-byte character
    "\xEF\xBB\xBF",      // U+FEFF inside the text
    "\xC2",              // a lead byte alone
    "\x1A",              // the end-of-file mark inside the text
    "\t",                //
};

// What a document is built around, besides its ordinary blocks.
enum class Feature { plain, long_line, tall_row };

// Writes random documents that stress the reader: tables of every shape
// between prose, odd bytes, and now and then the 16-bit limits.
class DocumentWriter {
 public:
  DocumentWriter(std::uint64_t seed, Encoding encoding) : random_(seed), encoding_(encoding) {}

  std::string write(Feature feature) {
    line_ends_ = random_.below(10);
    // Half the documents have no content line of a single bar, so that
    // one-line mode gets further into them.
    risky_ = random_.chance(50);
    if (encoding_ == Encoding::utf8 ? random_.chance(20) : random_.chance(2))
      out_ += "\xEF\xBB\xBF";
    const std::size_t blocks = random_.between(0, 8);
    const std::size_t special = random_.below(blocks + 1);
    for (std::size_t block = 0; block <= blocks; ++block) {
      if (block == special && feature == Feature::long_line) long_line_table();
      if (block == special && feature == Feature::tall_row) tall_row_table();
      if (block < blocks) any_block();
    }
    if (!out_.empty() && random_.chance(20)) drop_final_line_end();
    if (random_.chance(12)) out_ += '\x1A';
    return out_;
  }

 private:
  void put(const Glyph& glyph) { out_ += encoding_ == Encoding::cp932 ? glyph.cp932 : glyph.utf8; }
  void put(std::string_view bytes) { out_ += bytes; }
  void put_bar() { put(random_.chance(70) ? bar_light : bar_heavy); }
  void put_rules(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) put(other_box[random_.chance(80) ? 0 : 1]);
  }
  void put_spaces(std::size_t count) { out_.append(count, ' '); }
  void put_padding() {
    for (std::size_t n = random_.below(4); n > 0; --n) {
      random_.chance(60) ? put(" ") : put(ideographic_space);
    }
  }

  void put_oddity() {
    if (encoding_ == Encoding::utf8) return put(random_.pick(utf8_oddities));
    if (random_.chance(70)) return put(random_.pick(cp932_oddities));
    out_ += random_.pick(leads_before_0x84);
    out_ += '\x84';
    out_ += random_.pick(classifying).cp932[1];
  }

  // One character of a cell or of prose.
  void put_text_character() {
    const std::size_t roll = random_.below(100);
    if (roll < 30) {
      out_ +=
          static_cast<char>(random_.chance(70) ? 'a' + random_.below(26) : '0' + random_.below(10));
    } else if (roll < 55) {
      put(random_.pick(words));
    } else if (roll < 60) {
      put(",");
    } else if (roll < 65) {
      put("\"");
    } else if (roll < 70) {
      put(" ");
    } else if (roll < 74) {
      put(ideographic_space);
    } else if (roll < 84) {
      put_oddity();
    } else if (roll < 90) {
      put(random_.pick(other_box));
    } else if (roll < 92) {
      put(random_.pick(classifying));
    } else {
      put(random_.pick(std::array<std::string_view, 6>{"\\", "|", "'", ";", "-", "~"}));
    }
  }

  void put_text(std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) put_text_character();
  }

  void line_end() {
    // Most documents keep one kind of line end; some mix all three.
    std::size_t kind = line_ends_ < 6   ? 0
                       : line_ends_ < 7 ? 1
                       : line_ends_ < 8 ? 2
                                        : random_.below(3);
    put(std::array<std::string_view, 3>{"\r\n", "\n", "\r"}[kind]);
  }

  void drop_final_line_end() {
    if (out_.ends_with('\n')) out_.pop_back();
    if (out_.ends_with('\r')) out_.pop_back();
  }

  void any_block() {
    const std::size_t roll = random_.below(100);
    if (roll < 45) {
      table();
    } else if (roll < 65) {
      for (std::size_t n = random_.between(1, 3); n > 0; --n) prose_line();
    } else if (roll < 80) {
      risky_ ? chaos_line() : prose_line();
    } else if (roll < 90) {
      put_spaces(random_.below(3));
      line_end();
    } else {
      for (std::size_t n = random_.between(1, 3); n > 0; --n) content_line(random_.between(1, 4));
    }
  }

  // Text without the characters that classify a line, now and then with
  // right-hand tees, crossings or rules, which classify nothing.
  void prose_line() {
    put_spaces(random_.chance(20) ? random_.below(4) : 0);
    for (std::size_t n = random_.below(30); n > 0; --n) {
      if (random_.chance(8)) {
        put(random_.pick(other_box));
      } else if (random_.chance(10)) {
        put_oddity();
      } else if (random_.chance(50)) {
        put(random_.pick(words));
      } else {
        out_ += static_cast<char>('a' + random_.below(26));
      }
    }
    line_end();
  }

  // Anything, in any order.
  void chaos_line() {
    for (std::size_t n = random_.between(1, 16); n > 0; --n) {
      random_.chance(25) ? put(random_.pick(classifying)) : put_text_character();
    }
    line_end();
  }

  void border(bool top, std::size_t columns) {
    put_spaces(random_.chance(20) ? random_.below(4) : 0);
    if (top) {
      put(random_.chance(70) ? top_light : top_heavy);
    } else {
      put(random_.chance(70) ? bottom_light : bottom_heavy);
    }
    for (std::size_t c = 0; c < columns; ++c) {
      put_rules(random_.between(1, 3));
      if (random_.chance(5)) put_bar();  // a corner wins over bars
      if (random_.chance(5)) put(random_.pick(separators));
      put(other_box[c + 1 < columns ? (top ? 2 : 7) : (top ? 5 : 6)]);
    }
    line_end();
  }

  void separator(std::size_t columns) {
    put_spaces(random_.chance(20) ? random_.below(4) : 0);
    if (random_.chance(5)) put_text(1);
    put(random_.pick(separators));
    for (std::size_t c = 0; c < columns; ++c) {
      put_rules(random_.between(1, 3));
      if (random_.chance(5)) put_bar();  // a tee wins over bars
      put(other_box[c + 1 < columns ? 3 : 4]);
    }
    line_end();
  }

  void content_line(std::size_t columns) {
    std::size_t bars = columns + 1;
    const std::size_t roll = random_.below(100);
    if (roll < 10) bars = columns;
    if (roll >= 10 && roll < 20) bars = columns + 2;
    if (roll >= 20 && roll < 23) bars = 1;
    if (!risky_) bars = std::max<std::size_t>(bars, 2);
    put_spaces(random_.chance(20) ? random_.below(5) : 0);
    if (random_.chance(10)) put_text(random_.between(1, 3));  // text before the first bar
    for (std::size_t b = 0; b < bars; ++b) {
      put_bar();
      if (b + 1 == bars) break;
      if (random_.chance(8)) {
        put_rules(random_.between(1, 3));  // a rule line drawn between bars
        continue;
      }
      put_padding();
      put_text(random_.chance(20) ? 0 : random_.between(1, 6));
      put_padding();
    }
    if (random_.chance(15)) put_text(random_.between(1, 4));  // text after the last bar
    put_spaces(random_.chance(20) ? random_.below(3) : 0);
    line_end();
  }

  void table() {
    const std::size_t columns = random_.between(1, 4);
    if (!random_.chance(10)) border(true, columns);
    const std::size_t rows = random_.between(1, 5);
    for (std::size_t row = 0; row < rows; ++row) {
      for (std::size_t n = random_.between(1, 3); n > 0; --n) content_line(columns);
      if (row + 1 == rows) break;
      const std::size_t roll = random_.below(100);
      if (roll < 85) separator(columns);
      if (roll >= 85 && roll < 90) {
        separator(columns);
        separator(columns);
      }
      if (roll >= 90 && roll < 95) {
        put_spaces(random_.below(3));
        line_end();
      }
    }
    if (!random_.chance(15)) border(false, columns);
  }

  // Characters that count one position each, in one or two bytes.
  void put_filler(std::size_t characters) {
    const bool wide = random_.chance(50);
    for (std::size_t i = 0; i < characters; ++i) {
      if (wide && i % 3 != 0) {
        put(words[i % 15]);
      } else {
        out_ += static_cast<char>('a' + i % 26);
      }
    }
  }

  // A table whose one row puts a bar, a virtual bar or the line's length next
  // to the 16-bit limit.
  void long_line_table() {
    border(true, 2);
    const std::size_t near = random_.between(32764, 32768);
    switch (random_.below(6)) {
      case 0:  // a real bar at position near
        put_spaces(random_.chance(30) ? 40000 : random_.below(3));
        put_bar();
        put_filler(near - 2);
        put_bar();
        if (random_.chance(50)) {
          put_text(1);
          put_bar();
        }
        line_end();
        break;
      case 1:  // a line of near characters and one bar, under a line of more bars
        content_line(2);
        put_bar();
        put_filler(near - 1);
        line_end();
        break;
      case 2:  // a line of near characters and two bars, under a line of more bars
        content_line(2);
        put_bar();
        put_text(1);
        put_bar();
        put_filler(near - 3);
        line_end();
        break;
      case 3:  // a lone bar at position near, alone in its row or under a line of more bars
        if (random_.chance(50)) content_line(2);
        put_filler(near - 1);
        put_bar();
        line_end();
        break;
      case 4:  // a line of near bars and nothing else, alone in its row or under a short line
        if (random_.chance(50)) content_line(1);
        for (std::size_t i = 0; i < near; ++i) put_bar();
        line_end();
        break;
      default:  // bars near the start of a long line
        put_bar();
        put_text(2);
        put_bar();
        put_filler(near);
        if (random_.chance(50)) put_bar();
        line_end();
        break;
    }
    border(false, 2);
  }

  // A row of near 32,767 content lines.
  void tall_row_table() {
    border(true, 2);
    const std::size_t lines = random_.between(32766, 32767);
    for (std::size_t i = 0; i < lines; ++i) {
      put_bar();
      out_ += static_cast<char>('a' + i % 26);
      put_bar();
      line_end();
    }
    border(false, 2);
  }

  Random random_;
  Encoding encoding_;
  std::size_t line_ends_ = 0;
  bool risky_ = false;
  std::string out_;
};

Feature feature_of(std::uint64_t seed) {
  if (seed % 499 == 250) return Feature::tall_row;
  if (seed % 41 == 20) return Feature::long_line;
  return Feature::plain;
}

std::string make_document(std::uint64_t seed, Encoding encoding) {
  return DocumentWriter(seed, encoding).write(feature_of(seed));
}

// How the core gets the source.
// threads: a random first part fed whole, the rest in small chunks on threads.
enum class Feeding { whole, pieces, bytes, threads };

struct CoreRun {
  Encoding encoding = Encoding::cp932;
  bool one_line = false;
  Feeding feeding = Feeding::whole;
  std::size_t long_line_bytes = 0;  // 0: the core's own threshold
  std::uint64_t piece_seed = 0;
};

Outcome run_core(std::string_view source, const CoreRun& run) {
  vemaru::Options options;
  options.one_line = run.one_line;
  options.from =
      run.encoding == Encoding::cp932 ? vemaru::InputEncoding::cp932 : vemaru::InputEncoding::utf8;
  options.to = vemaru::OutputEncoding::source;
  vemaru::StringSink sink;
  vemaru::detail::ConverterCore converter(run.encoding, options, sink);
  if (run.long_line_bytes != 0) converter.set_long_line_bytes(run.long_line_bytes);
  Random random(run.piece_seed);
  if (run.feeding == Feeding::threads) {
    // A first part fed as it comes, as the bytes read to tell the encoding
    // are, then the rest in chunks on the threads.
    const std::size_t first = std::min(source.size(), random.between(0, 300));
    converter.feed(source.substr(0, first));
    vemaru::StringSource input(source);
    vemaru::detail::Pipeline(converter, options, static_cast<unsigned>(2 + run.piece_seed % 6),
                             1 + run.piece_seed % 40)
        .run(input, first);
    const vemaru::Result result = converter.finish();
    return {sink.bytes(), result.failure, result.complete() ? 0 : result.line, result.records};
  }
  for (std::size_t at = 0; at < source.size();) {
    std::size_t size = source.size() - at;
    if (run.feeding == Feeding::bytes) size = 1;
    if (run.feeding == Feeding::pieces) {
      size = std::min(size, random.chance(50) ? random.between(1, 8) : random.between(1, 300));
    }
    if (!converter.feed(source.substr(at, size))) break;
    at += size;
  }
  const vemaru::Result result = converter.finish();
  return {sink.bytes(), result.failure, result.complete() ? 0 : result.line, result.records};
}

bool same(const Outcome& a, const Outcome& b) {
  return a.csv == b.csv && a.failure == b.failure && a.line == b.line && a.records == b.records;
}

const char* name_of(Failure failure) {
  switch (failure) {
    case Failure::none:
      return "none";
    case Failure::too_few_bars:
      return "too_few_bars";
    case Failure::too_many_lines:
      return "too_many_lines";
    case Failure::bar_out_of_range:
      return "bar_out_of_range";
    case Failure::unmappable:
      return "unmappable";
    case Failure::invalid_sequence:
      return "invalid_sequence";
    case Failure::too_many_cells:
      return "too_many_cells";
  }
  return "?";
}

std::string describe(const Outcome& outcome) {
  std::ostringstream text;
  text << name_of(outcome.failure) << " at line " << outcome.line << ", " << outcome.records
       << " records: " << literal(outcome.csv);
  return text.str();
}

const char* name_of(Feeding feeding) {
  switch (feeding) {
    case Feeding::whole:
      return "in one piece";
    case Feeding::pieces:
      return "in random pieces";
    case Feeding::bytes:
      return "one byte at a time";
    case Feeding::threads:
      return "in random pieces on several threads";
  }
  return "?";
}

// Compares the core with the model's outcome for one source; on a
// disagreement, reports it with a shrunk input and returns false.
bool agrees(std::string_view source, const Outcome& expected, const CoreRun& run,
            std::uint64_t seed) {
  if (same(expected, run_core(source, run))) return true;
  const std::string small = shrink(std::string(source), [&](std::string_view candidate) {
    return !same(vemaru::model::convert(candidate, run.encoding, run.one_line),
                 run_core(candidate, run));
  });
  ADD_FAILURE() << "document seed " << seed << ", "
                << (run.encoding == Encoding::cp932 ? "cp932" : "utf8")
                << (run.one_line ? ", one-line mode" : "") << ", fed " << name_of(run.feeding)
                << (run.long_line_bytes
                        ? ", long lines over " + std::to_string(run.long_line_bytes) + " bytes"
                        : "")
                << "\n  shrunk input: " << literal(small) << "\n  model: "
                << describe(vemaru::model::convert(small, run.encoding, run.one_line))
                << "\n  core:  " << describe(run_core(small, run))
                << "\n  whole document: " << literal(source, 4000);
  return false;
}

struct DifferentialCase {
  const char* name;
  Encoding encoding;
  bool one_line;
  bool long_line_path;  // the core treats every line over a few bytes as a long one
  std::uint64_t first_seed;
};

void PrintTo(const DifferentialCase& c, std::ostream* out) { *out << c.name; }

class differential : public testing::TestWithParam<DifferentialCase> {};

constexpr std::uint64_t documents_per_case = 1500;

TEST_P(differential, core_gives_the_models_bytes_and_failure) {
  const DifferentialCase& c = GetParam();
  for (std::uint64_t seed = c.first_seed; seed < c.first_seed + documents_per_case; ++seed) {
    const std::string source = make_document(seed, c.encoding);
    const Outcome expected = vemaru::model::convert(source, c.encoding, c.one_line);
    CoreRun run{c.encoding, c.one_line, Feeding::whole, c.long_line_path ? 1 + seed % 96 : 0, seed};
    for (Feeding feeding : {Feeding::whole, Feeding::pieces, Feeding::bytes, Feeding::threads}) {
      run.feeding = feeding;
      if (!agrees(source, expected, run, seed))
        return;  // one report per case is enough to start from
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    documents, differential,
    testing::Values(
        DifferentialCase{"cp932", Encoding::cp932, false, false, 1'000'000},
        DifferentialCase{"cp932_one_line", Encoding::cp932, true, false, 2'000'000},
        DifferentialCase{"utf8", Encoding::utf8, false, false, 3'000'000},
        DifferentialCase{"utf8_one_line", Encoding::utf8, true, false, 4'000'000},
        DifferentialCase{"cp932_long_line_path", Encoding::cp932, false, true, 5'000'000},
        DifferentialCase{"cp932_one_line_long_line_path", Encoding::cp932, true, true, 6'000'000},
        DifferentialCase{"utf8_long_line_path", Encoding::utf8, false, true, 7'000'000},
        DifferentialCase{"utf8_one_line_long_line_path", Encoding::utf8, true, true, 8'000'000}),
    [](const testing::TestParamInfo<DifferentialCase>& row) {
      return std::string(row.param.name);
    });

// A well-formed UTF-8 table of one row.
constexpr std::string_view utf8_table =
    "\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x80\xE2\x94\xAC\xE2\x94\x80\xE2\x94\x80\xE2\x94\x90\r"
    "\n"  // ┌──┬──┐
    "\xE2\x94\x82\xE3\x82\x8A\xE3\x82\x93\xE3\x81\x94\xE2\x94\x82"
    "3\xE2\x94\x82\r\n"  // │りんご│3│
    "\xE2\x94\x94\xE2\x94\x80\xE2\x94\x80\xE2\x94\xB4\xE2\x94\x80\xE2\x94\x80\xE2\x94\x98\r"
    "\n";  // └──┴──┘

// A source of about a MiB whose tail decides its encoding: a head of plain
// ASCII or of well-formed UTF-8, then a document of either encoding, one
// ill-formed byte, or nothing.
std::string make_big_detection_source(std::size_t variant, Random& random, std::uint64_t seed) {
  const bool ascii_head = variant % 2 == 1;
  const std::size_t head = (std::size_t{1} << 20) - 3000 + random.below(6000);
  std::string source;
  while (source.size() < head) source += ascii_head ? "plain text, no table\r\n" : utf8_table;
  const std::size_t tail = variant / 2 % 4;
  if (tail == 0) source += make_document(seed, Encoding::cp932);
  if (tail == 1) source += make_document(seed, Encoding::utf8);
  if (tail == 2) source += "\xFF";
  return source;
}

// A source for automatic detection: documents of either encoding, some spoilt
// by one ill-formed byte, some of code page 932 half-width katakana that
// happen to be well-formed UTF-8, some plain ASCII, and a few of about a MiB.
std::string make_detection_source(std::uint64_t seed) {
  Random random(seed);
  if (seed % 375 == 0) return make_big_detection_source(seed / 375 % 8, random, seed);
  const std::size_t kind = random.below(5);
  if (kind == 0) return make_document(seed, Encoding::cp932);
  if (kind == 1) return make_document(seed, Encoding::utf8);
  if (kind == 2) {
    std::string source = make_document(seed, Encoding::utf8);
    source.insert(random.below(source.size() + 1), 1,
                  static_cast<char>(random.between(0x80, 0xFF)));
    return source;
  }
  std::string source;
  for (std::size_t n = random.below(40); n > 0; --n) {
    if (kind == 3 && random.chance(30)) {
      // ﾃｩ and the like: a byte of C2-DF then one of A1-BF.
      source += static_cast<char>(random.between(0xC2, 0xDF));
      source += static_cast<char>(random.between(0xA1, 0xBF));
    } else {
      source += random.chance(10) ? '\n' : static_cast<char>(random.between(0x20, 0x7E));
    }
  }
  return source;
}

TEST(differential, automatic_detection_picks_utf8_only_for_a_bom_or_well_formed_high_bytes) {
  for (std::uint64_t seed = 9'000'000; seed < 9'003'000; ++seed) {
    const std::string source = make_detection_source(seed);
    const bool one_line = seed % 2 == 1;
    const Encoding encoding = vemaru::model::detect_encoding(source);
    vemaru::StringSource input(source);
    vemaru::StringSink output;
    const vemaru::Result result = vemaru::ConvertTables(input, output, {.one_line = one_line});
    const Outcome expected = vemaru::model::convert(source, encoding, one_line);
    const Outcome actual{output.bytes(), result.failure, result.complete() ? 0 : result.line,
                         result.records};
    ASSERT_EQ(result.encoding, encoding) << "seed " << seed << ": " << literal(source);
    ASSERT_EQ(result.bom, encoding == Encoding::utf8 && source.starts_with("\xEF\xBB\xBF"))
        << "seed " << seed << ": " << literal(source);
    ASSERT_TRUE(same(expected, actual))
        << "seed " << seed << ": " << literal(source) << "\n  model: " << describe(expected)
        << "\n  core:  " << describe(actual);
  }
}

// Anchors the model to the worked example of a table with a two-line row.
struct WorkedExample {
  const char* name;
  bool one_line;
  std::string_view csv;
};

constexpr std::string_view worked_example_source =
    "\x84\xA1\x84\x9F\x84\x9F\x84\xA6\x84\x9F\x84\x9F\x84\xA2\r\n"  // ┌──┬──┐
    "\x84\xA0\x95i\x96\xBC\x84\xA0\x90\x94\x97\xCA\x84\xA0\r\n"     // │品名│数量│
    "\x84\xA5\x84\x9F\x84\x9F\x84\xA9\x84\x9F\x84\x9F\x84\xA7\r\n"  // ├──┼──┤
    "\x84\xA0\x82\xE8\x82\xF1\x82\xB2\x84\xA0"
    "3\x84\xA0\r\n"  // │りんご│3│
    "\x84\xA0\x82\xDD\x82\xA9\x82\xF1\x84\xA0"
    "12\x84\xA0\r\n"                                                // │みかん│12│
    "\x84\xA5\x84\x9F\x84\x9F\x84\xA9\x84\x9F\x84\x9F\x84\xA7\r\n"  // ├──┼──┤
    "\x84\xA0\x82\xD4\x82\xC7\x82\xA4\x84\xA0"
    "5\x84\xA0\r\n"                                                  // │ぶどう│5│
    "\x84\xA4\x84\x9F\x84\x9F\x84\xA8\x84\x9F\x84\x9F\x84\xA3\r\n";  // └──┴──┘

void PrintTo(const WorkedExample& example, std::ostream* out) { *out << example.name; }

class worked_example : public testing::TestWithParam<WorkedExample> {};

TEST_P(worked_example, model_and_core_give_its_records) {
  const WorkedExample& example = GetParam();
  const Outcome model =
      vemaru::model::convert(worked_example_source, Encoding::cp932, example.one_line);
  EXPECT_EQ(model.csv, example.csv);
  EXPECT_EQ(model.failure, Failure::none);
  CoreRun run;
  run.one_line = example.one_line;
  const Outcome core = run_core(worked_example_source, run);
  EXPECT_EQ(core.csv, example.csv);
  EXPECT_EQ(core.failure, Failure::none);
}

INSTANTIATE_TEST_SUITE_P(
    modes, worked_example,
    testing::Values(
        WorkedExample{
            "normal", false,
            "\x95i\x96\xBC,\x90\x94\x97\xCA\r\n"                        // 品名,数量
            "\x82\xE8\x82\xF1\x82\xB2\x82\xDD\x82\xA9\x82\xF1,312\r\n"  // りんごみかん,312
            "\x82\xD4\x82\xC7\x82\xA4,5\r\n"},                          // ぶどう,5
        WorkedExample{"one_line", true,
                      "\x95i\x96\xBC,\x90\x94\x97\xCA\r\n"  // 品名,数量
                      "\x82\xE8\x82\xF1\x82\xB2,3\r\n"      // りんご,3
                      "\x82\xDD\x82\xA9\x82\xF1,12\r\n"     // みかん,12
                      "\x82\xD4\x82\xC7\x82\xA4,5\r\n"}),   // ぶどう,5
    [](const testing::TestParamInfo<WorkedExample>& row) { return std::string(row.param.name); });

}  // namespace
