// Synthetic OASYS DOS-text documents for the benchmarks.
//
// A document is a run of pages. Each page has a running head, headings,
// paragraphs of Japanese prose and several ruled tables drawn with light,
// heavy or mixed box-drawing characters; rows take one to three physical
// lines, cells hold Japanese and ASCII text padded with spaces and ideographic
// spaces, some with commas and quotes. Now and then a table lacks its bottom
// border, opens with a separator, has a line with one bar fewer, or a content
// line stands outside any table. Every content line holds at least two bars,
// so a conversion of such a document, in either mode, runs to its end.
//
// The text is written in the source encoding directly: the fragments are
// converted once, when the generator is made, and pages are built by
// appending bytes. The same seed gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vemaru/conversion.h"

namespace vemaru::bench {

// A piece of text in the generator's encoding, with its width in display
// columns (2 for a full-width character, 1 for ASCII and half-width kana).
struct Fragment {
  std::string bytes;
  unsigned width = 0;
};

// What a table column holds, which decides its text and its alignment.
enum class CellContent : std::uint8_t {
  place,
  product,
  person,
  remark,
  code,
  english,
  quoted,
  kana,
  address,
  integer,
  money,
  decimal,
  percent,
  date,
  wide_number,
};

// One column of the table being drawn.
struct TableColumn {
  CellContent content = CellContent::remark;
  bool wide_padding = false;  // pads with ideographic spaces where it can
  unsigned width = 0;         // in display columns, even, without the bars
};

// The four kinds of rule line of a table.
enum class RuleKind : std::uint8_t { top, separator, heading_separator, bottom };

// One way of drawing tables, in the generator's encoding.
struct BoxStyle {
  struct Rule {
    std::string left, cross, right, rule;
  };
  Rule top, separator, heading_separator, bottom;
  std::string outer_bar, inner_bar;
};

// Returns the display width of UTF-8 text on a DOS screen.
unsigned display_width(std::string_view utf8);

// Writes the pages of one synthetic document.
class SourceGenerator {
 public:
  // Throws std::runtime_error when a fragment has no code page 932 form.
  SourceGenerator(Encoding encoding, std::uint64_t seed);

  // Starts the document again, as a generator made with this seed would.
  void reseed(std::uint64_t seed) {
    state_ = seed;
    page_ = 0;
  }

  // Appends one page, every line ended by CR LF.
  void append_page(std::string& out);

 private:
  std::uint64_t next();
  unsigned below(std::size_t n);
  bool chance(unsigned percent) { return below(100) < percent; }
  const Fragment& pick(const std::vector<Fragment>& pool) { return pool[below(pool.size())]; }

  void append_heading(std::string& out);
  void append_paragraph(std::string& out);
  void append_oddity(std::string& out);
  void append_table(std::string& out);
  void append_rule(std::string& out, const BoxStyle& style, RuleKind kind) const;
  void append_content_line(std::string& out, const BoxStyle& style, std::size_t row,
                           std::size_t line, bool fewer_bars);
  void fill_cell(const TableColumn& column, std::size_t line, Fragment& cell);
  void append_number(Fragment& cell, bool grouped);
  void append_ascii(Fragment& cell, std::string_view text);
  void pad(std::string& out, unsigned columns, bool wide) const;
  // The size in bytes of the character at text[at], and its display width.
  std::size_t char_size(std::string_view text, std::size_t at) const;
  unsigned char_width(std::string_view text, std::size_t at, std::size_t size) const;
  Fragment& cell(std::size_t row, std::size_t line, std::size_t column) {
    return cells_[(row * 3 + line) * columns_.size() + column];
  }

  Encoding encoding_;
  std::uint64_t state_;
  unsigned page_ = 0;

  std::vector<Fragment> running_heads_, headings_, sentences_, captions_, notes_;
  std::vector<std::vector<Fragment>> column_names_;  // by CellContent
  std::vector<Fragment> places_, products_, people_, remarks_, codes_, english_, quoted_, kana_,
      addresses_, address_lines_, units_, wide_digits_;
  std::vector<BoxStyle> styles_;
  Fragment wide_space_, full_stop_, comma_, wide_dash_, yen_, table_label_, confidential_,
      note_mark_;
  Fragment heavy_rule_, light_rule_, light_cross_, light_right_tee_;

  // The table being drawn; kept to reuse their memory.
  std::vector<TableColumn> columns_;
  std::vector<unsigned> heights_;  // physical lines of each row, row 0 the heading
  std::vector<Fragment> cells_;    // row by line (three per row) by column
  std::string indent_;
  std::string scratch_;    // a number or date being formatted
  std::string paragraph_;  // a paragraph before it is wrapped
};

// Writes dense documents: table after table of short rows (one to three
// lines) of three or four short cells, one to six characters with leading
// spaces, some with quotes, commas or kanji whose trail byte is 0x5C, and a
// separator after most rows; about 30 bytes a line. The same seed gives the
// same bytes.
class DenseGenerator {
 public:
  // Throws std::runtime_error when a fragment has no code page 932 form.
  DenseGenerator(Encoding encoding, std::uint64_t seed);

  // Appends one table, every line ended by CR LF.
  void append_page(std::string& out);

 private:
  std::uint64_t next();
  unsigned below(std::size_t n) { return static_cast<unsigned>(next() % n); }
  void append_cell(std::string& out);

  std::uint64_t state_;
  std::vector<std::string> words_;  // kanji, kana and ASCII, in the encoding
  std::string bar_, top_, bottom_, separator_, wide_space_;
};

// Writes documents for the grid reading (--tables=any): tables in the styles
// tools print them, each after a few lines of prose and a blank line: box
// drawing (light, heavy, double, rounded), ASCII grids (+---+, +===+ under the
// heading), Markdown (|---|) and psql (open on both sides); five to forty rows
// of two to six cells of ASCII words, numbers and now and then kanji, padded to
// their column. About 40 bytes a line; the same seed gives the same bytes.
class GridGenerator {
 public:
  // Throws std::runtime_error when a fragment has no code page 932 form.
  GridGenerator(Encoding encoding, std::uint64_t seed);

  // Appends prose and one table, every line ended by CR LF.
  void append_page(std::string& out);

 private:
  // The characters a style draws with: corners and junctions by row (top,
  // heading rule, rule, bottom) and column (left, inner, right), the line of
  // each rule, and the bars.
  struct Style {
    std::string joints[4][3];
    std::string lines[4];
    std::string bar;
    bool sides = true;  // bars and corners on the left and right edges
    bool top = true;    // a top and a bottom rule
    bool rules = true;  // a rule between body rows
  };

  std::uint64_t next();
  unsigned below(std::size_t n) { return static_cast<unsigned>(next() % n); }
  void append_rule(std::string& out, const Style& style, int row) const;

  std::uint64_t state_;
  std::vector<Style> styles_;
  std::vector<std::string> words_;    // in the encoding
  std::vector<unsigned> widths_;      // their display columns
  std::vector<std::string> prose_;    // lines of prose
  std::vector<unsigned> cell_width_;  // the table being drawn
  std::vector<unsigned> cell_word_;
};

// Cuts a buffer of whole CR LF lines to exactly size bytes: at the last line
// end that fits, the bytes left over filled with a line of spaces.
void cut_to(std::string& out, std::size_t size);

// Returns a document of exactly size bytes.
std::string make_source(Encoding encoding, std::uint64_t seed, std::size_t size);

}  // namespace vemaru::bench
