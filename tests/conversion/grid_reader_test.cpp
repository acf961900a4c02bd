// The grid reading on tables as tools and people print them: a fixture for
// each kind of table that the format reading cannot read, in both encodings
// where their characters exist, in both modes, table by table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "conversion_test_support.h"
#include "converter.h"
#include "file_bytes.h"
#include "grid/asciidoc.h"
#include "grid/column_rules.h"
#include "threads/pipeline.h"
#include "vemaru/conversion.h"

namespace vemaru {
namespace {

namespace fs = std::filesystem;
using testing::Converted;
using testing::lines;
using testing::TableRecorder;

const fs::path kFixtures = fs::path(VEMARU_TEST_DATA) / "grid";

struct Fixture {
  const char* name;
  bool cp932;  // there is NAME.cp932.txt, the same tables in code page 932
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

// The tables of expected/NAME[.one-line]/1.csv, 2.csv ..., in UTF-8.
std::vector<std::string> expected_tables(const std::string& name, bool one_line) {
  const fs::path folder = kFixtures / "expected" / (name + (one_line ? ".one-line" : ""));
  std::vector<std::string> tables;
  for (int i = 1; fs::exists(folder / (std::to_string(i) + ".csv")); ++i)
    tables.push_back(testing::read(folder / (std::to_string(i) + ".csv")));
  return tables;
}

TableRecorder convert_any(const std::string& source, InputEncoding from, bool one_line,
                          Result& result) {
  Options options;
  options.tables = Tables::any;
  options.one_line = one_line;
  options.from = from;
  options.to = OutputEncoding::utf8;
  StringSource input(source);
  TableRecorder output;
  result = ConvertTables(input, output, options);
  return output;
}

class grid_fixture : public ::testing::TestWithParam<Fixture> {};

TEST_P(grid_fixture, GivesEachTableItsRecordsInBothEncodingsAndModes) {
  const Fixture& f = GetParam();
  std::vector<std::pair<std::string, InputEncoding>> sources{
      {testing::read(kFixtures / (std::string(f.name) + ".txt")), InputEncoding::utf8}};
  if (f.cp932)
    sources.emplace_back(testing::read(kFixtures / (std::string(f.name) + ".cp932.txt")),
                         InputEncoding::cp932);
  for (const auto& [source, from] : sources) {
    ASSERT_FALSE(source.empty());
    for (bool one_line : {false, true}) {
      SCOPED_TRACE(std::string(from == InputEncoding::cp932 ? "cp932" : "utf-8") +
                   (one_line ? ", one-line" : ""));
      const std::vector<std::string> expected = expected_tables(f.name, one_line);
      ASSERT_FALSE(expected.empty());
      Result result;
      const TableRecorder out = convert_any(source, from, one_line, result);
      EXPECT_TRUE(result.complete());
      EXPECT_EQ(out.outside, "");
      EXPECT_EQ(out.tables, expected);
      std::size_t records = 0;
      for (const std::string& table : expected)
        for (std::size_t at = 0; (at = table.find("\r\n", at)) != std::string::npos; at += 2)
          ++records;
      EXPECT_EQ(result.records, records);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    tools_and_readmes, grid_fixture,
    ::testing::Values(
        Fixture{"box-styles", false},     // double, rounded, mixed, dashed, ASCII grids
        Fixture{"box-styles-jis", true},  // the JIS mixtures that code page 932 has
        Fixture{"spans", true},           // cells spanning columns, a subdivided heading
        Fixture{"open-sides", true},      // psql, a table open on the right, no frame rules
        Fixture{"not-tables", true},      // a tree, framed notes, pipes in prose
        Fixture{"cells", true},           // colour and link escapes, tabs
        Fixture{"join", true},            // cells on several lines, Latin and Japanese
        Fixture{"readme-ja", true},       // a Japanese README: Markdown and box tables
        Fixture{"readme-zh", false},      // a Chinese README
        // Box-drawing characters two columns wide, and one, with spans.
        Fixture{"wide-boxes", true},
        // Tables behind // * ; -- > # and a note after the right border.
        Fixture{"prefixes", true},
        // Heading and footer ruled, sections, rows of several lines.
        Fixture{"row-rules", true},
        // An outer frame, a tree before a table, a title in a border, a banner.
        Fixture{"frames", true},
        // A pipe table with \| in a cell and lines of other numbers of bars.
        Fixture{"markdown", true},
        // Pipe tables whose rows stop short of the delimiter row's columns.
        Fixture{"md-short-rows", true},
        // Hand-drawn tables whose bars stand a column or a few off.
        Fixture{"misaligned", true},
        // A title box over a table whose rows are not ruled off.
        Fixture{"title-boxes", true},
        // Titles over rows no rule divides: a literal closed after the
        // bottom border, terminal-table's x at the junctions of = rules.
        Fixture{"titled-rows", true},
        // Cells spanning rows beside rules drawn across the others.
        Fixture{"row-spans", true},
        // Row spans whose rows are ruled off by rules across some cells alone.
        Fixture{"partial-rules", true},
        // Body rows whose labels a rule divides beside cells spanning both.
        Fixture{"grid-row-labels", true},
        // Open on the left, a rule in the heading starting right of the
        // first column, which spans both lines.
        Fixture{"open-left-spans", true},
        // ASCII row spans whose rules leave a gap over the spanning cell.
        Fixture{"gapped-rules", true},
        // Labels of merged rows on the rule lines that start their groups.
        Fixture{"merged-labels", true},
        // Tables of bars alone whose rows lines of - alone rule off.
        Fixture{"dash-ruled-bars", true},
        // psql's + of a line going on, after text as wide as its column too.
        Fixture{"psql-marks", true},
        // A + ending a cell's line in a box-drawn table is text, psql's goes.
        Fixture{"plus-in-boxes", true},
        // Titles whose right border is a +.
        Fixture{"plus-borders", true},
        // A notice boxed for a full-width font, a list in a box.
        Fixture{"notes", true},
        // Boxes of one column whose lines leave out the bar on the right.
        Fixture{"open-right-boxes", true},
        // ASCII frames of ~, of dots beside the rules, of . and ' corners.
        Fixture{"ascii-frames", true},
        // Rounded ASCII corners of . ' / \, no rule between the rows.
        Fixture{"rounded-ascii", true},
        // Columns set apart by spaces in a frame or in a cell; boxes of prose whole.
        Fixture{"spaced-columns", true},
        // Symbols at corners and junctions: ★ ◆ ● in both encodings, emoji.
        Fixture{"symbol-frames", true}, Fixture{"emoji-frames", false},
        // Frames of punctuation learnt from their rules: ! = *, corners of
        // their own, # all round; a banner, a heading, a fence that stay prose.
        Fixture{"punctuation-frames", true},
        // Colons for the bars between columns: table2ascii's styles, SwiftyTextTable's fences.
        Fixture{"colon-fences", true},
        // tabled's dots style, a colon line beside it, docstring fields.
        Fixture{"dots-style", true},
        // Tables in the string literals of C++, Rust, Python and Java tests.
        Fixture{"string-literals", true},
        // Tables ruled by column rules alone: tabulate's simple and rst,
        // tabled's, reST with spans, sqlite3's .mode column, pandoc's.
        Fixture{"column-rules", true},
        // reStructuredText's blank lines between and inside rows.
        Fixture{"rst-blank-lines", true},
        // reST tables in docstrings whose text runs past its column's rule,
        // one closed by the docstring's quotes right under its last rule.
        Fixture{"rst-overrun", true},
        // pandoc's multiline tables: rows of blocks between blank lines.
        Fixture{"multiline-tables", true},
        // Database shells' output in columns ended by their prompts.
        Fixture{"shell-prompts", true},
        // psql's results of one column, told from headings by their footer.
        Fixture{"psql-one-column", true},
        // Column names in the top border: tabled's ColumnNames, ClickHouse's
        // PrettyCompact; names in a bottom border, a title, names off the bars.
        Fixture{"border-names", true},
        // Boxes of one column named in the top border; boxes of prose with a title.
        Fixture{"one-column-boxes", true},
        // Tables drawn with bars alone, no rule; lines with bars that are none.
        Fixture{"bars-alone", true},
        // Jira's and Confluence's headings of doubled bars.
        Fixture{"doubled-bars", true},
        // Command lines with | right above a table: a query, a pipeline.
        Fixture{"lines-above", true},
        // psql's + of a line going on in the first column: one row.
        Fixture{"psql-going-on", true},
        // Rows wrapped as their heading is, under one rule (tabulate's multiline).
        Fixture{"multiline-rows", true},
        // Comment marks that are a cell's text in a table open on the left.
        Fixture{"leading-marks", true},
        // A comment mark run into the top rule; # => before the first line alone.
        Fixture{"run-in-marks", true},
        // Two tables side by side, a note between them, one bottom rule a column off.
        Fixture{"side-by-side-notes", true},
        // Tables behind a diff's + and space, //!, #', a reply's > >, REM;
        // a diff's commands and a class hierarchy behind -- | stay prose.
        Fixture{"prefixed-tables", true},
        // Frames of the full-width forms ＋－＝｜, alone and with ASCII, a
        // span, open sides; Japanese prose with ｜ and － that is no table.
        Fixture{"fullwidth-ascii", true},
        // Bars drifting as drawn for a proportional font: a title
        // across, a note box, a title block over an unruled body.
        Fixture{"drifting-bars", true},
        // Tables inside screen mock-ups' frames, under their titles.
        Fixture{"nested-boxes", true},
        // AsciiDoc's tables of | cells, spans, CSV and DSV, behind a patch's +.
        Fixture{"asciidoc", true},
        // Bars between the columns alone, no frame, under rules of - or ─
        // or none; pipelines, logs and code with bars that stay prose.
        Fixture{"inner-bars", true},
        // Bars after every column under a rule of =, none before the first
        // (the taos shell): a footer, rows a column left, a title over = that stays prose.
        Fixture{"trailing-bars", true},
        // sqlcmd's results, their footer after a blank line.
        Fixture{"sqlcmd-results", true},
        // The influx shell's results: values running on past runs as wide as
        // their headings.
        Fixture{"influx-results", true},
        // sqlite3's .mode column with values of wide characters that fill
        // the gap after their run; one running into the next run is prose.
        Fixture{"wide-values-columns", true},
        // SQL*Plus's pages: the heading and its rule again after blank lines
        // go on with the table; a heading that differs starts another.
        Fixture{"page-break-headings", true},
        // Runs of - as long as each heading (PowerShell's Format-Table, Go's
        // tabby): cells of words set apart by a space, numbers aligned right
        // past their headings, code fences closing the tables.
        Fixture{"heading-dashes", true},
        // table_print's nested items, one a line, beside a cell that wraps.
        Fixture{"nested-items", true},
        // One rule of - under headings of columns set apart by spaces (a
        // console table's minimal format, a string literal's text); a
        // Markdown heading over a paragraph stays prose.
        Fixture{"single-rule-columns", true},
        // Wrapped cells in Russian, Greek and Japanese: only kanji, kana and
        // full-width forms join with nothing, in either encoding.
        Fixture{"unspaced-joins", true},
        // A table drawn inside a cell of another, ASCII rules on Japanese text:
        // the cell's text, its lines as drawn.
        Fixture{"cell-tables", true}, Fixture{"marks-run-into-bars", true},
        Fixture{"comment-banners", true},
        // Tables behind a diff's + and a comment's indented *, and behind #:.
        Fixture{"comment-prefixes", true},
        // Truth tables whose inputs stand apart from their outputs by two
        // bars side by side (||, ++ in the rules): one boundary, no column.
        Fixture{"bar-pairs", true},
        // reST crosstabs whose row labels span rows beside partial rules
        // (|M+---+, |  +-+---+): the rules end rows in their columns alone.
        Fixture{"rule-labels", true}),
    [](const ::testing::TestParamInfo<Fixture>& row) {
      std::string name = row.param.name;
      for (char& c : name) c = c == '-' ? '_' : c;
      return name;
    });

// Converts on threads through a pipeline of chunks of chunk bytes, with the
// limits of convert() below.
Converted convert_on_threads(const std::string& source, Encoding encoding, const Options& options,
                             unsigned threads, std::size_t chunk, std::size_t hold_bytes = 0,
                             std::size_t long_line_bytes = 0) {
  StringSink sink;
  detail::ConverterCore converter(encoding, options, sink);
  if (hold_bytes) converter.set_grid_hold_bytes(hold_bytes);
  if (long_line_bytes) converter.set_long_line_bytes(long_line_bytes);
  StringSource input(source);
  detail::Pipeline(converter, options, threads, chunk).run(input, 0);
  Result result = converter.finish();
  return {sink.bytes(), result};
}

// Tells whether two conversions gave the same bytes and the same Result.
void expect_same(const Converted& shared, const Converted& one, const std::string& where) {
  EXPECT_TRUE(shared.csv == one.csv) << where;
  EXPECT_EQ(shared.result.failure, one.result.failure) << where;
  EXPECT_EQ(shared.result.line, one.result.line) << where;
  EXPECT_EQ(shared.result.records, one.result.records) << where;
  EXPECT_EQ(shared.result.lines, one.result.lines) << where;
  EXPECT_EQ(shared.result.warnings, one.result.warnings) << where;
  EXPECT_EQ(shared.result.more_warnings, one.result.more_warnings) << where;
}

TEST_P(grid_fixture, GivesTheBytesAndWarningsOfOneThreadOnThreads) {
  const Fixture& f = GetParam();
  std::vector<std::pair<std::string, Encoding>> sources{
      {testing::read(kFixtures / (std::string(f.name) + ".txt")), Encoding::utf8}};
  if (f.cp932)
    sources.emplace_back(testing::read(kFixtures / (std::string(f.name) + ".cp932.txt")),
                         Encoding::cp932);
  for (const auto& [source, encoding] : sources) {
    for (bool one_line : {false, true}) {
      Options options;
      options.tables = Tables::any;
      options.one_line = one_line;
      StringSink sink;
      detail::ConverterCore converter(encoding, options, sink);
      converter.feed(source);
      const Converted one{"", converter.finish()};
      const Converted whole{sink.bytes(), one.result};
      for (unsigned threads : {2u, 3u, 8u})
        for (std::size_t chunk : {1, 2, 5, 13, 64, 300})
          expect_same(convert_on_threads(source, encoding, options, threads, chunk), whole,
                      std::to_string(threads) + " threads, chunks of " + std::to_string(chunk) +
                          (one_line ? ", one-line" : "") +
                          (encoding == Encoding::cp932 ? ", cp932" : ""));
    }
  }
}

// Lines of tables longer than a worker takes (a few KiB) are read by the
// calling thread, and the workers' converters give back what such lines and
// tables grew between chunks: the bytes and warnings stay those of one thread,
// whichever chunk a long line falls in.
TEST(grid_reader, GivesTheBytesOfOneThreadAroundLinesTooLongForAWorker) {
  std::string wide_rule = "+";
  std::string wide_row = "|";
  for (int i = 0; i < 700; ++i) {
    wide_rule += "------+";
    wide_row += i % 3 == 0 ? " cell |" : "      |";
  }
  std::string source;
  for (int block = 0; block < 12; ++block) {
    source += "Prose before table " + std::to_string(block) + ".\n\n";
    // A wide table, its lines some 4,900 bytes, with an invalid byte warned of.
    std::string second = wide_row;
    if (block % 4 == 0) second[4] = '\xFF';
    source += wide_rule + "\n" + wide_row + "\n" + second + "\n" + wide_rule + "\n\n";
    // A long row after short ones: the table is read whole by one thread.
    source += "+---+---+\n| a | b |\n| c | " + std::string(5000, 'y') + " |\n+---+---+\n\n";
    // A line of prose as long, which a worker reads.
    source += std::string(5000, 'x') + "\n\n";
    source +=
        "\u250c\u2500\u2500\u252c\u2500\u2500\u2510\n\u2502 a\u2502 b\u2502\n"
        "\u2514\u2500\u2500\u2534\u2500\u2500\u2518\n\n";
  }
  Options options;
  options.tables = Tables::any;
  StringSink sink;
  detail::ConverterCore converter(Encoding::utf8, options, sink);
  converter.feed(source);
  const Converted one{"", converter.finish()};
  const Converted whole{sink.bytes(), one.result};
  ASSERT_EQ(whole.result.records, 60u);
  ASSERT_FALSE(whole.result.warnings.empty());
  for (unsigned threads : {2u, 5u})
    for (std::size_t chunk : {4500, 6000, 9001, 20000, 65536})
      expect_same(convert_on_threads(source, Encoding::utf8, options, threads, chunk), whole,
                  std::to_string(threads) + " threads, chunks of " + std::to_string(chunk));
}

Converted convert(const std::string& source, const Options& options, std::size_t hold_bytes = 0,
                  std::size_t long_line_bytes = 0) {
  StringSink sink;
  detail::ConverterCore converter(Encoding::utf8, options, sink);
  if (hold_bytes) converter.set_grid_hold_bytes(hold_bytes);
  if (long_line_bytes) converter.set_long_line_bytes(long_line_bytes);
  converter.feed(source);
  Result result = converter.finish();
  return {sink.bytes(), result};
}

Options any_reading() {
  Options options;
  options.tables = Tables::any;
  return options;
}

const std::string kTwoLineCells = lines({
    "+------+------+",
    "| fold | 東京 |",
    "| this | 都庁 |",
    "+------+------+",
    "| a    | b    |",
    "+------+------+",
    "| c    | d    |",
    "+------+------+",
});

TEST(grid_reader, JoinsPiecesWithTheJoinerAskedForBetweenAnyCharacters) {
  Options options = any_reading();
  EXPECT_EQ(convert(kTwoLineCells, options).csv, "\"fold\nthis\",東京都庁\r\na,b\r\nc,d\r\n");
  options.join = " / ";
  EXPECT_EQ(convert(kTwoLineCells, options).csv, "fold / this,東京 / 都庁\r\na,b\r\nc,d\r\n");
  options.join = ",";
  EXPECT_EQ(convert(kTwoLineCells, options).csv, "\"fold,this\",\"東京,都庁\"\r\na,b\r\nc,d\r\n");
}

// Two lines of one cell, and how the default joiner puts them together.
struct UnspacedJoin {
  const char* name;
  const char* first;
  const char* second;
  const char* cell;  // as the CSV writes it
};

constexpr UnspacedJoin kUnspacedJoins[] = {
    {"kanji", "東京", "都庁", "東京都庁"},
    {"kana_after_kanji", "東京", "タワー", "東京タワー"},
    {"full_width_forms", "ＡＢ", "（Ｃ）", "ＡＢ（Ｃ）"},
    {"ideographic_punctuation", "終わり。", "次", "終わり。次"},
    {"hangul", "테스트문자열", "입니다", "테스트문자열입니다"},
    {"cyrillic", "сбор", "ссылок", "\"сбор\nссылок\""},
    {"greek", "αβ", "γδ", "\"αβ\nγδ\""},
    {"emoji", "🍣", "🍺", "\"🍣\n🍺\""},
    {"kanji_then_latin", "東京", "tower", "\"東京\ntower\""},
};

class grid_unspaced_join : public ::testing::TestWithParam<UnspacedJoin> {};

TEST_P(grid_unspaced_join, JoinsWithNothingOnlyBetweenScriptsThatWrapWithinWords) {
  const UnspacedJoin& c = GetParam();
  const std::string table = lines({"+----+----------------+", "| a  | " + std::string(c.first),
                                   "|    | " + std::string(c.second), "+----+----------------+",
                                   "| b  | c              |", "+----+----------------+"});
  EXPECT_EQ(convert(table, any_reading()).csv, std::string("a,") + c.cell + "\r\nb,c\r\n");
}

INSTANTIATE_TEST_SUITE_P(characters, grid_unspaced_join, ::testing::ValuesIn(kUnspacedJoins),
                         [](const ::testing::TestParamInfo<UnspacedJoin>& row) {
                           return std::string(row.param.name);
                         });

TEST(grid_reader, FixesTheColumnsOfATablePastTheBytesItHolds) {
  // Held: a table whose lines all have four bars, read by their order. Past
  // the bytes held comes a line of six bars: its pieces past the third column
  // join the third. Every record keeps three cells.
  std::vector<std::string_view> table{"┌───┬───┬───┐", "│ a │ b │ c │", "├───┼───┼───┤"};
  for (int i = 0; i < 20; ++i) table.push_back("│ 1 │ 2 │ 3 │");
  table.push_back("│ 4 │ 5│6│ 7 │ 8");
  table.push_back("└───┴───┴───┘");
  const std::string source = lines(table);
  std::string expected = "a,b,c\r\n";
  for (int i = 0; i < 20; ++i) expected += "1,2,3\r\n";
  EXPECT_EQ(convert(source, any_reading(), /*hold_bytes=*/400).csv,
            expected + "4,5,\"6\n7\n8\"\r\n");
  // Held whole, the line is seen when the columns are learnt: its bar a column
  // off the third joins it, the others make columns of their own.
  EXPECT_EQ(convert(source, any_reading()).csv.substr(0, 9), "a,b,c,,\r\n");
}

// Two tables side by side are two tables, the left one first; the bytes that
// are no character in both are warned of in the order of their lines.
TEST(grid_reader, ReadsTablesSideBySideAndWarnsInLineOrder) {
  Options options;
  options.tables = Tables::any;
  options.from = InputEncoding::utf8;
  const std::string source =
      lines({"┌─┬─┐   ┌─┬─┐", "│a│\xFF│ x │c│\xFE│", "│\xFD│b│   │\xFC│d│", "└─┴─┘   └─┴─┘"});
  StringSource input(source);
  TableRecorder output;
  const Result result = ConvertTables(input, output, options);
  EXPECT_EQ(output.tables,
            (std::vector<std::string>{"a,\xFF\r\n\xFD,b\r\n", "c,\xFE\r\n\xFC,d\r\n"}));
  std::vector<std::uint64_t> warned;
  for (const Warning& warning : result.warnings) warned.push_back(warning.line);
  EXPECT_TRUE(std::is_sorted(warned.begin(), warned.end()));
  EXPECT_EQ(warned.size(), 4u);
}

// Text after a bar on the right border is a note beside the table, also when
// the rules reach a column further than the line; a table open on the right
// keeps the text after its last bar.
TEST(grid_reader, LeavesOutNotesBesideTheFrame) {
  EXPECT_EQ(
      convert(lines({"┌───┬───┐", "│ a │ b │ <- note", "├───┼───┤", "│ 1 │ 2 │", "└───┴───┘"}),
              any_reading())
          .csv,
      "a,b\r\n1,2\r\n");
  EXPECT_EQ(convert(lines({"┌───┬────┐", "│ a │ b │ <- note", "└───┴────┘"}), any_reading()).csv,
            "a,b\r\n");
  EXPECT_EQ(convert(lines({" a | b", "---+---", " 1 | 2 and more", " 3 | 4"}), any_reading()).csv,
            "a,b\r\n1,2 and more\r\n3,4\r\n");
}

// A cell that starts with a box-drawing character, a branch, is the cell's
// text: the row stays in its table, which stays one.
TEST(grid_reader, KeepsARowWhoseCellStartsWithABranch) {
  const std::string source =
      lines({"┌───┬───────┐", "│ a │ x     │", "│ b │ ├─x   │", "│ c │ └── y │", "└───┴───────┘"});
  Result result;
  const TableRecorder out = convert_any(source, InputEncoding::utf8, false, result);
  EXPECT_TRUE(result.complete());
  EXPECT_EQ(out.tables, (std::vector<std::string>{"a,x\r\nb,├─x\r\nc,└── y\r\n"}));
  EXPECT_TRUE(result.warnings.empty());
}

std::vector<Warning> warnings_of(const Converted& converted) { return converted.result.warnings; }

// A row whose only text is a branch in its last cell, with no bar after it,
// reads as a tree's line: between two tables it is named, as the two may be
// one; a tree beside a table is not.
TEST(grid_reader, NamesATreesLineBetweenTwoTables) {
  const std::string table =
      lines({"┌───┬───┬─────", "│ a │ b │ c", "│   │   │ ├─x", "│ d │ e │ f", "└───┴───┴─────"});
  const Converted between = convert(table, any_reading());
  EXPECT_EQ(between.csv, "a,b,c\r\nd,e,f\r\n");
  EXPECT_EQ(warnings_of(between), (std::vector<Warning>{{Warning::Kind::tree_line, 3}}));
  EXPECT_NE(describe(between.result.warnings[0], Encoding::utf8).find("cuts in two"),
            std::string::npos);
  for (const std::string& beside :
       {lines({"+---+---+", "| a | b |", "+---+---+", "├── src", "│   └── x", "└── y"}),
        lines({"├── src", "+---+---+", "| a | b |", "+---+---+"}),
        lines({"+---+---+", "| a | b |", "+---+---+", "├── src", "", "+---+---+", "| c | d |",
               "+---+---+"}),
        lines({"│ x", "├── src", "+---+---+", "| c | d |", "+---+---+"})}) {
    const Converted converted = convert(beside, any_reading());
    EXPECT_TRUE(warnings_of(converted).empty()) << beside;
  }
}

// Returns times lines of line, each with CR LF.
std::string repeat(std::string_view line, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) (out += line) += "\r\n";
  return out;
}

// Returns n rows of two cells.
std::string narrow_rows(std::size_t n) { return repeat("| a | b |", n); }

// Returns an ASCII rule of columns columns: +-+-+ ...
std::string rule_of(std::size_t columns) {
  std::string line = "+";
  for (std::size_t i = 0; i < columns; ++i) line += "-+";
  return line;
}

// Returns a content line of bars bars with an x between each two.
std::string many_bars(std::size_t bars) {
  std::string line;
  for (std::size_t i = 0; i < bars; ++i) line += "|x";
  return line + "|";
}

// Runs whose lines held (here 300 bytes) do not yet show a table: rows of
// empty cells are read once text comes; a run that shows a table only past
// what is held is named by a warning from its first line to its last.
struct PastHoldCase {
  const char* name;
  std::string source;
  std::string csv;
  std::vector<Warning> warnings;
};

void PrintTo(const PastHoldCase& c, std::ostream* os) { *os << c.name; }

using WK = Warning::Kind;

const std::vector<PastHoldCase> kPastHold = {
    {"empty_rows_then_text",
     lines({"┌───┬───┐"}) + repeat("│   │   │", 40) +
         lines({"│ a │ b │", "│ c │ d │", "└───┴───┘"}),
     repeat(",", 40) + "a,b\r\nc,d\r\n",
     {}},
    {"empty_ruled_rows_then_text",
     lines({"+---+---+"}) + repeat("|   |   |\r\n+---+---+", 20) +
         lines({"| a | b |", "+---+---+"}),
     repeat(",", 20) + "a,b\r\n",
     {}},
    {"empty_rows_alone_make_no_table",
     lines({"┌───┬───┐"}) + repeat("│   │   │", 40) + lines({"└───┴───┘", "│ x │ y │"}),
     "",
     {}},
    {"a_first_rule_past_what_is_held",
     rule_of(200) + "\r\n" + lines({"| a | b |", "| c | d |", "", "after"}),
     "",
     {{WK::table_not_read, 1, 0, 3}}},
    {"content_past_what_is_held_before_its_rule",
     repeat(" a | b", 40) + lines({"---+---", " c | d"}),
     "",
     {{WK::table_not_read, 1, 0, 42}}},
    {"bars_alone_past_what_is_held",
     repeat("| a | b |", 60) + lines({"| c | d |", "", "after"}),
     [] {
       std::string csv;
       for (int i = 0; i < 60; ++i) csv += "a,b\r\n";
       return csv + "c,d\r\n";
     }(),
     {}},
    {"one_bar_lines_past_what_is_held_then_two_columns",
     lines({"----+----"}) + repeat(" a  |", 40) + lines({" b  | c"}),
     "",
     {{WK::table_not_read, 1, 0, 42}}},
    {"empty_lines_past_what_is_held_then_an_empty_grid",
     repeat("    │", 60) + lines({"├───┼───┤", "│   │   │"}),
     "",
     {}},
    {"a_note_framed_on_one_side_is_no_table_at_any_length",
     lines({"┌──────────"}) + repeat("│ a note", 60) + lines({"└──────────"}),
     "",
     {}},
    {"a_log_of_bars_without_rules_is_no_table_at_any_length", repeat("INFO | a | b", 60), "", {}},
};

class grid_past_hold : public ::testing::TestWithParam<PastHoldCase> {};

TEST_P(grid_past_hold, ReadsOrNamesWhatItCannotHold) {
  const PastHoldCase& c = GetParam();
  const Converted converted = convert(c.source, any_reading(), /*hold_bytes=*/300);
  EXPECT_EQ(converted.csv, c.csv);
  EXPECT_TRUE(converted.result.complete());
  EXPECT_EQ(warnings_of(converted), c.warnings);
  // Held whole, each of these runs reads as it does past the limit, or is the
  // table that the warning names.
  const Converted whole = convert(c.source, any_reading());
  if (c.warnings.empty()) {
    EXPECT_EQ(whole.csv, c.csv);
  } else {
    EXPECT_NE(whole.csv, "");
  }
}

INSTANTIATE_TEST_SUITE_P(runs, grid_past_hold, ::testing::ValuesIn(kPastHold),
                         [](const ::testing::TestParamInfo<PastHoldCase>& row) {
                           return std::string(row.param.name);
                         });

// 20,000 rows of empty cells are more than the grid reading holds: the 1,000
// rows of data after them are read, and so are the empty ones.
TEST(grid_reader, ReadsATableWhoseFirstMegabytesAreEmptyRows) {
  const std::string blank = "│" + std::string(100, ' ') + "│" + std::string(100, ' ') + "│";
  std::string source = "┌";
  for (int i = 0; i < 100; ++i) source += "─";
  source += "┬";
  for (int i = 0; i < 100; ++i) source += "─";
  source += "┐\r\n" + repeat(blank, 20000);
  ASSERT_GT(source.size(), detail::kGridHoldBytes);
  for (int i = 0; i < 1000; ++i) source += "│ a" + std::to_string(i) + " │ b │\r\n";
  Result result;
  const TableRecorder out = convert_any(source, InputEncoding::utf8, false, result);
  EXPECT_TRUE(result.complete());
  EXPECT_EQ(result.records, 21000u);
  ASSERT_EQ(out.tables.size(), 1u);
  EXPECT_TRUE(out.tables[0].starts_with(repeat(",", 20000) + "a0,b\r\n"));
  EXPECT_TRUE(out.tables[0].ends_with("a999,b\r\n"));
}

// A first rule whose junctions take more than the grid reading holds cannot
// give the table below it its columns: the lines are named.
TEST(grid_reader, NamesATableWhoseFirstRuleIsMoreThanItHolds) {
  const std::string source =
      rule_of(270000) + "\r\n" + lines({"| a | b |", "| c | d |", "", "prose"});
  const Converted converted = convert(source, any_reading());
  EXPECT_EQ(converted.csv, "");
  EXPECT_TRUE(converted.result.complete());
  EXPECT_EQ(warnings_of(converted), (std::vector<Warning>{{WK::table_not_read, 1, 0, 3}}));
  const Warning& warning = converted.result.warnings[0];
  EXPECT_EQ(describe(warning, Encoding::utf8),
            "the lines from this one to line 3 make a table, but its first 4 MiB, from which its "
            "columns are learnt, do not: they are not written");
  EXPECT_NE(describe(warning, Encoding::utf8, Language::japanese).find("3 行目"),
            std::string::npos);
}

// A blank run of two columns in one character sets columns apart inside a
// box as two spaces do: a tab, an ideographic space (in either encoding).
struct GapCase {
  const char* name;
  const char* blank;  // UTF-8
};

const GapCase kGaps[] = {
    {"tab", "\t"},
    {"ideographic_space", "\xE3\x80\x80"},
};

void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

class grid_gaps : public ::testing::TestWithParam<GapCase> {};

TEST_P(grid_gaps, SplitsABoxOfOneColumnAtABlankOfOneCharacter) {
  const std::string blank = GetParam().blank;
  const std::string source = lines({"+--------------+", "| ab" + blank + "cd      |",
                                    "| ef" + blank + "gh      |", "+--------------+"});
  for (const Encoding encoding : {Encoding::utf8, Encoding::cp932}) {
    SCOPED_TRACE(encoding == Encoding::cp932 ? "cp932" : "utf-8");
    Result result;
    const TableRecorder out = convert_any(
        testing::encode(encoding, source),
        encoding == Encoding::cp932 ? InputEncoding::cp932 : InputEncoding::utf8, false, result);
    EXPECT_EQ(out.tables, std::vector<std::string>{"ab,cd\r\nef,gh\r\n"});
  }
}

INSTANTIATE_TEST_SUITE_P(blanks, grid_gaps, ::testing::ValuesIn(kGaps),
                         [](const ::testing::TestParamInfo<GapCase>& row) {
                           return std::string(row.param.name);
                         });

// A table of two columns with one line of 2,001 bars: read by positions,
// each of its 1,000 rows would have 2,000 cells. It is read in the order of
// the bars most lines have; the long line's pieces past the last bar join.
TEST(grid_reader, ReadsATableInBarOrderWhenOneLineOfManyBarsWouldWidenEveryRow) {
  std::string many = "|";
  for (int i = 0; i < 2000; ++i) many += "x|";
  std::string source = lines({"+---+---+", "| a | b |", "+---+---+", many});
  for (int i = 0; i < 1000; ++i) source += "| c | d |\r\n";
  source += "+---+---+\r\n";
  const Converted converted = convert(source, any_reading());
  EXPECT_TRUE(converted.result.complete());
  EXPECT_EQ(converted.result.records, 1002u);
  // Its text past the last bar of the others makes a column of its own.
  std::string joined = "x";
  for (int i = 1; i < 1998; ++i) joined += "\nx";
  EXPECT_TRUE(converted.csv == "a,b,\r\nx,x,\"" + joined + "\"\r\n" + repeat("c,d,", 1000));
  // Its own lines show no such thing: it keeps its columns by position.
  const Converted few =
      convert(lines({"+---+---+", "| a | b |", "+---+---+", "|x|x|x|x|"}), any_reading());
  EXPECT_EQ(few.csv, "a,,b,\r\nx,x,x,x\r\n");
}

// Tables whose columns its rows leave empty, read by positions, against the
// bound of 16 cells for each byte of a table's lines (a line end one) past
// the first 4,096: they are read, or stop at the row that would pass it, and
// the CSV is never more than some 17 times the source.
struct CellsCase {
  const char* name;
  std::string source;
  std::size_t hold_bytes;  // 0: the reading's own
  Failure failure;
};

void PrintTo(const CellsCase& c, std::ostream* os) { *os << c.name; }

const std::vector<CellsCase> kCells = {
    {"a_long_line_first_held", lines({"+---+---+", many_bars(3000)}) + narrow_rows(5000), 20000,
     Failure::too_many_cells},
    {"a_long_line_held_whole", lines({"+---+---+", many_bars(3000)}) + narrow_rows(5000), 0,
     Failure::none},
    {"a_long_rule_held_whole", rule_of(20000) + "\r\n" + narrow_rows(20000), 0, Failure::none},
    {"a_long_line_after_what_is_held",
     lines({"+---+---+"}) + narrow_rows(100) + many_bars(3000) + "\r\n" + narrow_rows(5000), 300,
     Failure::none},
    {"a_wide_table_that_its_rows_fill", lines({"+---+---+", many_bars(3000), many_bars(3000)}), 0,
     Failure::none},
};

class grid_cells : public ::testing::TestWithParam<CellsCase> {};

TEST_P(grid_cells, HoldsAtMost16CellsForEachByteOfItsLines) {
  const CellsCase& c = GetParam();
  const Converted converted = convert(c.source, any_reading(), c.hold_bytes);
  EXPECT_EQ(converted.result.failure, c.failure);
  EXPECT_LE(converted.csv.size(), 17 * c.source.size() + 4096 * 2);
  if (c.failure != Failure::none) {
    // The row that would pass the bound is not written: every cell before it
    // fits, and its own would not.
    const std::uint64_t line = converted.result.line;
    ASSERT_GT(line, 2u);
    std::uint64_t bytes = 0;
    std::size_t at = 0;
    for (std::uint64_t n = 0; n < line; ++n) {
      const std::size_t end = c.source.find("\r\n", at);
      bytes += end - at + 1;
      at = end + 2;
    }
    const std::uint64_t columns =
        std::count(converted.csv.begin(), converted.csv.begin() + converted.csv.find('\r'), ',') +
        1;
    const std::uint64_t cells = converted.result.records * columns;
    EXPECT_LE(cells, 16 * bytes + 4096);
    EXPECT_GT(cells + columns, 16 * bytes + 4096);
    EXPECT_EQ(describe(converted.result),
              "a table has more columns than its rows fill: its records would hold more than 16 "
              "cells for each byte of its lines (and 4,096)");
  }
}

INSTANTIATE_TEST_SUITE_P(tables, grid_cells, ::testing::ValuesIn(kCells),
                         [](const ::testing::TestParamInfo<CellsCase>& row) {
                           return std::string(row.param.name);
                         });

// Bytes that are no character of the source's encoding, in cells of a table
// that both readings read: each gives the same warnings, naming each line that
// puts such bytes into a cell, in the order of the lines, and the CSV keeps them.
struct InvalidCase {
  const char* name;
  Encoding encoding;
  std::string bad;  // bytes that are no character there
};

void PrintTo(const InvalidCase& c, std::ostream* os) { *os << c.name; }

const std::vector<InvalidCase> kInvalid = {
    {"utf8_ff", Encoding::utf8, "\xFF"},
    {"utf8_cut_sequence", Encoding::utf8, "x\xE6\x9D"},
    {"utf8_surrogate", Encoding::utf8, "\xED\xA0\x80"},
    {"utf8_overlong_slash", Encoding::utf8, "\xC0\xAF"},
    {"cp932_lead_without_trail", Encoding::cp932, "\x81"},
    {"cp932_byte_of_no_character", Encoding::cp932, "\xFD"},
    {"cp932_unassigned_pair", Encoding::cp932, "\x85\x40"},
};

class grid_invalid_bytes : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(grid_invalid_bytes, WarnsOfTheLinesAsTheFormatReadingDoes) {
  const InvalidCase& c = GetParam();
  const auto frame = [&](std::string_view utf8) { return testing::encode(c.encoding, utf8); };
  // Row one is lines 2 and 3; line 3 puts the bytes in a column before line 2's.
  // A space after the bytes keeps a lead byte from taking the bar's first byte.
  const std::string bad = c.bad + " ";
  const std::string source = frame("┌──┬──┐\r\n│a │") + bad + frame("│\r\n│") + bad +
                             frame("│b │\r\n├──┼──┤\r\n│c │d │\r\n│e │") + bad +
                             frame("│\r\n└──┴──┘\r\n");
  const std::vector<Warning> expected{
      {WK::invalid_bytes, 3}, {WK::invalid_bytes, 2}, {WK::invalid_bytes, 6}};
  std::vector<std::vector<Warning>> warned;
  for (Tables tables : {Tables::format, Tables::any}) {
    Options options;
    options.tables = tables;
    options.from = c.encoding == Encoding::cp932 ? InputEncoding::cp932 : InputEncoding::utf8;
    StringSource input(source);
    StringSink output;
    const Result result = ConvertTables(input, output, options);
    EXPECT_TRUE(result.complete());
    // The grid reading's table has one rule between its rows: a heading, then a row a line.
    EXPECT_EQ(result.records, tables == Tables::format ? 2u : 3u);
    EXPECT_NE(output.bytes().find(c.bad), std::string::npos);
    warned.push_back(result.warnings);
    // Into the other encoding the bytes cannot go: the first line of the row stops it.
    options.to = c.encoding == Encoding::cp932 ? OutputEncoding::utf8 : OutputEncoding::cp932;
    StringSource again(source);
    StringSink other;
    const Result transcoded = ConvertTables(again, other, options);
    EXPECT_EQ(transcoded.failure, Failure::invalid_sequence);
    EXPECT_TRUE(transcoded.warnings.empty());
  }
  std::vector<Warning> in_order = expected;
  std::sort(in_order.begin(), in_order.end(),
            [](const Warning& a, const Warning& b) { return a.line < b.line; });
  EXPECT_EQ(warned[0], in_order) << "the format reading";
  EXPECT_EQ(warned[1], in_order) << "the grid reading";
}

INSTANTIATE_TEST_SUITE_P(bytes, grid_invalid_bytes, ::testing::ValuesIn(kInvalid),
                         [](const ::testing::TestParamInfo<InvalidCase>& row) {
                           return std::string(row.param.name);
                         });

// Lines that no table takes, and the rules of one, write nothing and warn of nothing.
// A rule across some cells cuts a row into records whose lines interleave:
// the span's lines below the rule belong to the first. Warnings still come
// in line order, one for each line.
TEST(grid_reader, WarnsInLineOrderOfARowCutByARuleAcrossCells) {
  Options options;
  options.tables = Tables::any;
  options.from = InputEncoding::utf8;
  const std::string source = lines({"┌──┬──┐", "│h │i │", "├──┼──┤", "│a │\xFF │", "│\xFE ├──┤",
                                    "│  │\xFD │", "│\xFC │  │", "└──┴──┘"});
  StringSource input(source);
  StringSink output;
  const Result result = ConvertTables(input, output, options);
  EXPECT_EQ(output.bytes(), "h,i\r\n\"a\n\xFE\n\xFC\",\xFF\r\n,\xFD\r\n");
  EXPECT_EQ(result.warnings, (std::vector<Warning>{{WK::invalid_bytes, 4},
                                                   {WK::invalid_bytes, 5},
                                                   {WK::invalid_bytes, 6},
                                                   {WK::invalid_bytes, 7}}));
}

// A cell is looked at for bytes that are no character wherever they stand in it.
TEST(grid_reader, WarnsOfABadByteAnywhereInALongCell) {
  Options options;
  options.tables = Tables::any;
  options.from = InputEncoding::utf8;
  for (std::size_t at = 0; at < 20; ++at) {
    std::string cell = "abcdefghijklmnopqrst";
    cell[at] = '\xFF';
    const std::string row = "| " + cell + " | ok |";
    const std::string source =
        lines({"+----------------------+----+", row, "+----------------------+----+"});
    StringSource input(source);
    StringSink output;
    const Result result = ConvertTables(input, output, options);
    EXPECT_EQ(output.bytes(), cell + ",ok\r\n") << at;
    EXPECT_EQ(result.warnings, (std::vector<Warning>{{WK::invalid_bytes, 2}})) << at;
  }
}

TEST(grid_reader, WarnsOfNoBytesOutsideItsCells) {
  const Converted converted =
      convert(lines({"prose \xFF", "+---+---+", "| a | b |", "+---+---+ \xFF", "| \xFF no bar"}),
              any_reading());
  EXPECT_EQ(converted.csv, "a,b\r\n");
  EXPECT_TRUE(converted.result.warnings.empty());
}

TEST(grid_reader, PassesOverALineTooLongToHoldAsProse) {
  const std::string source =
      lines({"+---+---+", "| a | b |", "+---+---+", "| " + std::string(100, 'x') + " | y |",
             "| c | d |", "+---+---+"});
  const Converted converted = convert(source, any_reading(), 0, /*long_line_bytes=*/64);
  // The long line ends the first table; the row and the rule after it are a table of their own.
  EXPECT_EQ(converted.csv, "a,b\r\nc,d\r\n");
  EXPECT_TRUE(converted.result.complete());
  EXPECT_EQ(converted.result.lines, 6u);
}

TEST(grid_reader, StopsAtTheLineOfACharacterTheOutputLacks) {
  Options options = any_reading();
  options.to = OutputEncoding::cp932;
  const Converted converted =
      convert(lines({"+---+---+", "| a | b |", "+---+---+", "| c | 😀 |", "+---+---+"}), options);
  EXPECT_EQ(converted.result.failure, Failure::unmappable);
  EXPECT_EQ(converted.result.line, 4u);
  EXPECT_EQ(converted.result.detail, "U+1F600 '😀'");
  EXPECT_EQ(converted.csv, "a,b\r\n");
  EXPECT_EQ(converted.result.records, 1u);
}

TEST(grid_reader, RefusesAJoinerThatCodePage932Lacks) {
  Options options = any_reading();
  options.join = "😀";
  StringSink sink;
  EXPECT_THROW(Converter(Encoding::cp932, options, sink), std::invalid_argument);
}

// A long line passes over a tree's line before it without forgetting it, so
// the table after it names that line: no worker starts at a long line.
TEST(grid_reader, NamesATreesLineAcrossALongLineOnThreads) {
  const std::string source =
      lines({"+---+---+", "| a | b |", "+---+---+", "├── src", std::string(40, 'x'), "+---+---+",
             "| c | d |", "+---+---+", "", "text", "", "+---+---+", "| e | f |", "+---+---+"});
  const Converted one = convert(source, any_reading(), 0, 20);
  EXPECT_EQ(one.csv, "a,b\r\nc,d\r\ne,f\r\n");
  EXPECT_EQ(warnings_of(one), (std::vector<Warning>{{Warning::Kind::tree_line, 4}}));
  for (std::size_t chunk = 1; chunk <= source.size(); ++chunk)
    expect_same(convert_on_threads(source, Encoding::utf8, any_reading(), 3, chunk, 0, 20), one,
                "chunks of " + std::to_string(chunk));
}

// One table as long as the file: no line is one that no table spans, so the
// calling thread reads it all, with the memory of one thread.
TEST(grid_reader, ReadsOneEndlessTableOnThreadsAsOneThreadDoes) {
  std::string source = lines({"+-----+-----+", "| key | val |", "+=====+=====+"});
  for (int i = 0; i < 20000; ++i) source += "| k" + std::to_string(i) + " | v |\r\n";
  source += lines({"+-----+-----+"});
  const Converted one = convert(source, any_reading(), 4096);
  EXPECT_EQ(one.result.records, 20001u);
  for (std::size_t chunk : {7, 1000, 65536})
    expect_same(convert_on_threads(source, Encoding::utf8, any_reading(), 4, chunk, 4096), one,
                "chunks of " + std::to_string(chunk));
}

// Tables ruled by column rules alone: what is read as one and what stays prose.
struct ColumnRulesCase {
  const char* name;
  std::vector<std::string_view> source;
  const char* csv;
  const char* one_line_csv = nullptr;  // when it differs
};

void PrintTo(const ColumnRulesCase& c, std::ostream* os) { *os << c.name; }

const std::vector<ColumnRulesCase> kColumnRules = {
    {"a_line_across_a_gap_ends_the_table",
     {"a     b", "----  ----", "x     y", "this line runs across", "z     w"},
     "a,b\r\nx,y\r\n"},
    {"a_header_without_a_body_is_prose", {"a     b", "----  ----", "", "x     y"}, ""},
    {"a_first_rule_without_a_second_is_prose", {"====  ====", "x     y", "", "====  ===="}, ""},
    {"the_last_column_runs_past_its_rule", {"====  ==", "a     bcdef", "====  =="}, "a,bcdef\r\n"},
    {"text_left_of_the_first_run_is_no_row",
     {"  ====  ====", "  a     b", "x ", "  ====  ===="},
     ""},
    {"a_header_with_no_body_between_three_rules",
     {"===  ===", "a    b", "===  ===", "===  ==="},
     "a,b\r\n"},
    {"runs_of_two_are_no_rule", {"a   b", "==  ==", "x   y"}, ""},
    // A -- comment mark and one run of - is a banner; the caption between two is no row.
    {"a_banner_in_sql_comments_is_prose",
     {"-- ------------", "-- Table structure for t", "-- ------------", "-- x"},
     ""},
    {"a_caption_between_banners_is_no_header",
     {"-- ---------", "-- 表 3-1 t", "-- ---------", "-- | a | b |", "-- |---|---|",
      "-- | 1 | 2 |"},
     "a,b\r\n1,2\r\n"},
    {"a_first_column_two_wide_keeps_its_header",
     {"id  name", "--  -----", "1   ab"},
     "id,name\r\n1,ab\r\n"},
    {"one_run_is_a_heading", {"a b", "=====", "x y"}, ""},
    {"dashes_do_not_join_lines",
     {"a     b", "----  ----", "x     y", "      z"},
     "a,b\r\nx,y\r\n,z\r\n"},
    {"equals_join_a_line_whose_first_column_is_blank",
     {"====  ====", "a     b", "====  ====", "x     y", "      z", "====  ===="},
     "a,b\r\nx,\"y\nz\"\r\n",
     "a,b\r\nx,y\r\n,z\r\n"},
    {"a_line_of_bars_ends_the_table",
     {"a     b", "----  ----", "x     y", "| p | q |", "|---|---|", "| 1 | 2 |"},
     "a,b\r\nx,y\r\np,q\r\n1,2\r\n"},
    // A rule of - in the header whose runs end inside a column marks no spans:
    // the table in the making is none, and the next rule starts another.
    {"spans_must_cover_whole_columns",
     {"=====  =====", "  wide head", "--------  --", "a      b", "=====  =====", "1      2",
      "=====  ====="},
     "1,2\r\n"},
    // One run of - under a heading of columns set apart by spaces: the
    // columns start at the heading's words that every line leaves a blank
    // column before.
    {"one_rule_under_spaced_columns",
     {"Name  Start Date", "----------------", "Ann   1/2 9:00", "Bo B  3/4 10:00", "after"},
     "Name,Start Date\r\nAnn,1/2 9:00\r\nBo B,3/4 10:00\r\n"},
    {"one_rule_under_a_string_literals_heading",
     {"x = @\"a    b", "------------", "1    2", "3    4", "\";"},
     "a,b\r\n1,2\r\n3,4\r\n"},
    {"one_rule_with_one_body_line_is_prose", {"a    b", "--------", "1    2", "", "3    4"}, ""},
    {"one_rule_over_a_line_without_a_wide_gap_is_prose", {"a    b", "--------", "1 2", "3 4"}, ""},
    {"one_rule_over_text_in_one_column_is_prose",
     {"a    b", "--------", "1", "2    3", "4    5"},
     ""},
    {"one_rule_under_a_heading_without_a_wide_gap_is_prose",
     {"Release notes", "-------------", "Fixed  two", "and    one"},
     ""},
    {"one_rule_ends_at_a_fence",
     {"a    b", "--------", "1    2", "3    4", "```", "5    6"},
     "a,b\r\n1,2\r\n3,4\r\n"},
    {"wide_characters_take_two_columns",
     {"名前    数", "------  --", "東京    12"},
     "名前,数\r\n東京,12\r\n"},
};

class grid_column_rules : public ::testing::TestWithParam<ColumnRulesCase> {};

TEST_P(grid_column_rules, ReadsTablesRuledByColumnRulesAloneAndLeavesProse) {
  const ColumnRulesCase& c = GetParam();
  Options options = any_reading();
  EXPECT_EQ(convert(lines(c.source), options).csv, c.csv);
  options.one_line = true;
  EXPECT_EQ(convert(lines(c.source), options).csv, c.one_line_csv ? c.one_line_csv : c.csv);
}

INSTANTIATE_TEST_SUITE_P(tables, grid_column_rules, ::testing::ValuesIn(kColumnRules),
                         [](const ::testing::TestParamInfo<ColumnRulesCase>& row) {
                           return std::string(row.param.name);
                         });

// The threads cut the source at blank lines alone: any other line of prose
// may be a line of a table ruled by column rules, however far its rules are.
TEST(grid_reader, ReadsTablesRuledByColumnRulesOnThreadsAsOneThreadDoes) {
  std::string source;
  for (int t = 0; t < 40; ++t) {
    source += lines({"name    value", "------  -----"});
    for (int i = 0; i < 30; ++i) source += "k" + std::to_string(i) + "      v\r\n";
    source += lines({"", "text between tables", "======  =====", "key     v"});
    for (int i = 0; i < 30; ++i) source += "k" + std::to_string(i) + "      v\r\n";
    source += lines({"======  =====", "text after it", ""});
  }
  const Converted one = convert(source, any_reading());
  EXPECT_EQ(one.result.records, 40u * 62);
  for (std::size_t chunk : {1, 13, 64, 300})
    expect_same(convert_on_threads(source, Encoding::utf8, any_reading(), 4, chunk), one,
                "chunks of " + std::to_string(chunk));
}

// Under a header ruled with =, blank lines between the rows keep the table
// going for as many lines after its rule as the threads look back.
TEST(grid_reader, GoesOnAcrossBlankLinesUpToItsReachAfterTheHeadersRule) {
  for (const std::size_t rows :
       {detail::kColumnRuleBlankReach, detail::kColumnRuleBlankReach + 1}) {
    std::string source = lines({"=====  =====", "key    value", "=====  ====="});
    for (std::size_t i = 1; i < rows; ++i) source += "k      v\r\n";
    source += lines({"", "last   w", "=====  ====="});
    const Converted converted = convert(source, any_reading());
    // The blank line is the rows' line past the rule, then one after it.
    const bool goes_on = rows <= detail::kColumnRuleBlankReach;
    EXPECT_EQ(converted.result.records, goes_on ? rows + 1 : rows) << rows;
    EXPECT_EQ(converted.csv.ends_with("last,w\r\n"), goes_on) << rows;
  }
}

// The threads cut the source only at blank lines that no such table reaches:
// tables whose blank lines stand just inside and just past the reach, among
// prose and blank lines, read on threads as on one.
TEST(grid_reader, ReadsBlankLinesInTablesRuledWithEqualsOnThreadsAsOneThreadDoes) {
  std::string source;
  for (std::size_t t = 0; t < 60; ++t) {
    source += lines({"=====  =====", "key    value", "=====  ====="});
    const std::size_t blank_at = detail::kColumnRuleBlankReach - 3 + t % 6;
    for (std::size_t i = 1; i <= blank_at + 2; ++i) {
      source += i == blank_at || (t % 4 == 0 && i % 50 == 0) ? "\r\n" : "k      v\r\n";
      if (t % 4 == 1 && i == 3) source += "       more\r\n";
    }
    if (t % 2 == 0) source += lines({"=====  ====="});
    for (std::size_t i = 0; i < (t % 5) * 90; ++i) source += i % 7 == 0 ? "\r\n" : "prose\r\n";
  }
  const Converted one = convert(source, any_reading());
  ASSERT_GT(one.result.records, 50u * detail::kColumnRuleBlankReach);
  // Chunks of many sizes, so that some end where a table's blank line is
  // the last line of one that no table may span.
  for (std::size_t chunk = 300; chunk < 20000; chunk += chunk < 2000 ? 850 : 431)
    expect_same(convert_on_threads(source, Encoding::utf8, any_reading(), 4, chunk), one,
                "chunks of " + std::to_string(chunk));
}

struct AsciiDocCase {
  const char* name;
  std::vector<std::string_view> source;
  const char* csv;
};

const AsciiDocCase kAsciiDoc[] = {
    {"cols_give_the_columns_of_cells_one_a_line",
     {"[cols=\"1,2\"]", "|===", "|a", "|b", "", "|c", "", "|d", "|==="},
     "a,b\r\nc,d\r\n"},
    {"cols_count_copies_and_numbers",
     {"[%header,cols=\"2*,1\"]", "|===", "|a |b |c |d |e |f", "|===", "", "[cols=2]",
      "|===", "|g |h |i |j", "|==="},
     "a,b,c\r\nd,e,f\r\ng,h\r\ni,j\r\n"},
    {"the_first_line_gives_the_columns_without_cols",
     {"|===", "|a |b", "|c", "|d", "|==="},
     "a,b\r\nc,d\r\n"},
    {"attributes_apart_from_the_block_are_not_its",
     {"[cols=\"3\"]", "", "|===", "|a |b", "|c |d", "|==="},
     "a,b\r\nc,d\r\n"},
    {"spans_leave_the_cells_they_cover_empty",
     {"|===", "|a |b |c", "2+|x |y", ".2+|p |q |r", "|s |t", "2.2+^.^s|u |v", "|w", "|==="},
     "a,b,c\r\nx,,y\r\np,q,r\r\n,s,t\r\nu,,v\r\n,,w\r\n"},
    {"copies_repeat_a_cell", {"[cols=\"3*\"]", "|===", "3*|z", "|==="}, "z,z,z\r\n"},
    {"a_span_past_the_last_row_adds_none",
     {"[cols=2]", "|===", ".5+|a |b", "|c", "|==="},
     "a,b\r\n,c\r\n"},
    // A specifier stands after a space or first on its line; after a bar it is text.
    {"specifiers_after_a_space_are_no_text",
     {"[cols=2]", "|===", "|s|t", "|x s|u", "a|v ^.^|w", "|==="},
     "s,t\r\nx,u\r\nv,w\r\n"},
    {"an_escaped_bar_is_text", {"|===", "|a\\|b |c", "|==="}, "a|b,c\r\n"},
    {"line_comments_are_no_text",
     {"[cols=2]", "|===", "|a", "// a note", "|b", "|c", "d", "|e", "|==="},
     "a,b\r\n\"c\nd\",e\r\n"},
    {"a_cell_of_several_lines_joins_them",
     {"[cols=2]", "|===", "|a", "  goes on", "", "|b", "|==="},
     "\"a\ngoes on\",b\r\n"},
    {"a_longer_delimiter_closes_only_its_like",
     {"|====", "|a |b", "|===", "|c |d", "|===="},
     "a,b\r\n===,c\r\nd,\r\n"},
    {"a_nested_table_is_the_text_of_its_cell",
     {"[cols=2]", "|===", "|x a|", "!===", "!p !q", "!===", "|===", "", "!===", "!r !s", "!==="},
     "x,\"!===\n!p !q\n!===\"\r\nr,s\r\n"},
    {"csv_values_quoted_across_lines",
     {"[format=csv]", "|===", "a, \"b, \"\"c\"\"\"", "d,\"e", "f\"", "|===", ",===", "g,h", ",==="},
     "a,\"b, \"\"c\"\"\"\r\nd,\"e\nf\"\r\ng,h\r\n"},
    {"dsv_values_with_an_escaped_colon",
     {":===", "k: v", "p: a\\:b", ":===", "[format=dsv,separator=;]", "|===", "x;y", "|==="},
     "k,v\r\np,a:b\r\nx,y\r\n"},
    {"every_line_behind_the_same_prefix",
     {"// [cols=2]", "// |===", "// |a", "//", "// |b", "// |==="},
     "a,b\r\n"},
    {"a_patch_adds_and_keeps_lines_of_one_block",
     {"+[cols=2]", "+|===", "+|a |b", " |c", "-|old", "+|d", " |==="},
     "a,b\r\nc,d\r\n"},
    {"a_line_without_the_prefix_ends_it_as_no_table", {"> |===", "> |a |b", "|c |d", "> |==="}, ""},
    {"a_delimiter_in_a_sentence_is_prose",
     {"text with |=== in it", "|a |b", "text with |=== in it"},
     ""},
    {"a_delimiter_that_never_closes_leaves_the_tables_after_it",
     {"|===", "| a | b |", "|---|---|", "| 1 | 2 |"},
     "a,b\r\n1,2\r\n"},
    {"an_empty_block_has_no_records", {"|===", "", "|==="}, ""},
    // A bottom rule that might have begun a frame of its own stays the table's.
    {"a_block_right_under_a_table_leaves_it_whole",
     {"|a|", "'---'", "|===", "|x |y", "|===", "| b |", "'---'", "|==="},
     "a\r\nx,y\r\nb\r\n"},
};

class grid_asciidoc : public ::testing::TestWithParam<AsciiDocCase> {};

TEST_P(grid_asciidoc, ReadsTablesBetweenDelimitersAndLeavesProse) {
  const AsciiDocCase& c = GetParam();
  Options options = any_reading();
  const Converted converted = convert(lines(c.source), options);
  EXPECT_EQ(converted.csv, c.csv);
  EXPECT_TRUE(converted.result.complete());
  // The rows are the block's, whatever the lines: one-line mode reads them alike.
  options.one_line = true;
  EXPECT_EQ(convert(lines(c.source), options).csv, c.csv);
}

INSTANTIATE_TEST_SUITE_P(tables, grid_asciidoc, ::testing::ValuesIn(kAsciiDoc),
                         [](const ::testing::TestParamInfo<AsciiDocCase>& row) {
                           return std::string(row.param.name);
                         });

// A block is a table when it closes within its reach of lines; past it, its
// lines are read as any others are.
TEST(grid_reader, ReadsAnAsciiDocBlockThatClosesWithinItsReach) {
  for (const std::uint64_t lines_between :
       {detail::kAsciiDocReachLines - 1, detail::kAsciiDocReachLines}) {
    std::string source = lines({"[cols=1]", "|==="});
    for (std::uint64_t i = 0; i < lines_between; ++i) source += i % 2 ? "\r\n" : "|k\r\n";
    source += lines({"|==="});
    const Converted converted = convert(source, any_reading());
    const bool table = lines_between < detail::kAsciiDocReachLines;
    EXPECT_EQ(converted.result.records, table ? (lines_between + 1) / 2 : 0) << lines_between;
  }
}

// The threads cut the source at blank lines that no block may reach: blocks
// whose blank lines stand just inside and just past the reach, among prose
// and blank lines, read on threads as on one.
TEST(grid_reader, ReadsBlankLinesOfAsciiDocTablesOnThreadsAsOneThreadDoes) {
  std::string source;
  for (std::size_t t = 0; t < 40; ++t) {
    source += lines({t % 3 == 0 ? "[cols=\"1,2\"]" : "", "|==="});
    const std::size_t length = detail::kAsciiDocReachLines - 4 + t % 7;
    for (std::size_t i = 0; i < length; ++i)
      source += i % 9 == 8 ? "\r\n" : i % 3 == 0 ? "|k |v\r\n" : "|w\r\n";
    source += lines({"|==="});
    for (std::size_t i = 0; i < (t % 4) * 120; ++i) source += i % 5 == 0 ? "\r\n" : "prose\r\n";
  }
  const Converted one = convert(source, any_reading());
  ASSERT_GT(one.result.records, 20u * 100);
  for (std::size_t chunk = 300; chunk < 20000; chunk += chunk < 2000 ? 850 : 431)
    expect_same(convert_on_threads(source, Encoding::utf8, any_reading(), 4, chunk), one,
                "chunks of " + std::to_string(chunk));
}

// Which lines the threads take for a block's delimiter, by their bytes: one of
// | ! , : right before three = or more, anywhere in the line and only inside it.
TEST(grid_reader, TellsLinesThatMayBeAsciiDocDelimiters) {
  struct Case {
    std::string_view line;
    bool delimiter;
  };
  const Case cases[] = {
      {"|===", true},     {",===", true},        {"!=====", true},    {":===", true},
      {"x |=== y", true}, {"a = b == c", false}, {"|==", false},      {"+===", false},
      {"=|===", true},    {"|= ==", false},      {"====", false},     {"", false},
      {"|", false},       {"||==|===", true},    {"a|==b|===", true}, {"|=x===", false},
  };
  for (const Case& c : cases) {
    const auto* p = reinterpret_cast<const unsigned char*>(c.line.data());
    EXPECT_EQ(detail::may_be_asciidoc_delimiter(p, 0, c.line.size()), c.delimiter) << c.line;
  }
  // Only the bytes of [a, b) count: the | before a and the = at b do not.
  const std::string_view around = "|===|=";
  const auto* p = reinterpret_cast<const unsigned char*>(around.data());
  EXPECT_FALSE(detail::may_be_asciidoc_delimiter(p, 1, 4));
  EXPECT_FALSE(detail::may_be_asciidoc_delimiter(p, 0, 3));
  EXPECT_TRUE(detail::may_be_asciidoc_delimiter(p, 0, 4));
  EXPECT_FALSE(detail::may_be_asciidoc_delimiter(p, 3, 6));
  // Every line of up to seven bytes of | = , x, against the rule read literally.
  const char alphabet[] = {'|', '=', ',', 'x'};
  for (std::size_t size = 0; size <= 7; ++size) {
    std::size_t count = 1;
    for (std::size_t i = 0; i < size; ++i) count *= 4;
    for (std::size_t n = 0; n < count; ++n) {
      std::string line;
      for (std::size_t i = 0, k = n; i < size; ++i, k /= 4) line += alphabet[k % 4];
      bool expected = false;
      for (std::size_t i = 0; i + 3 < line.size(); ++i)
        expected |= (line[i] == '|' || line[i] == ',') && line.compare(i + 1, 3, "===") == 0;
      const auto* q = reinterpret_cast<const unsigned char*>(line.data());
      ASSERT_EQ(detail::may_be_asciidoc_delimiter(q, 0, line.size()), expected) << line;
    }
  }
}

// The columns that cols= asks for and the copies of a cell are held to the
// bytes of the block, as any table's cells are.
TEST(grid_reader, HoldsAnAsciiDocTablesCellsToItsBytes) {
  for (const char* attributes : {"[cols=\"100000\"]", "[cols=\"100000*\"]"}) {
    const Converted converted = convert(lines({attributes, "|===", "|a", "|==="}), any_reading());
    EXPECT_EQ(converted.result.failure, Failure::too_many_cells) << attributes;
    EXPECT_EQ(converted.csv, "") << attributes;
  }
  const Converted copies =
      convert(lines({"[cols=1]", "|===", "99999999*|x", "|==="}), any_reading());
  EXPECT_EQ(copies.result.failure, Failure::too_many_cells);
  EXPECT_LE(copies.csv.size(), 3u * (16 * 30 + 4096));
}

// A blank line after each table lets the threads cut the source there.
TEST(grid_reader, GivesTheSameBytesAndWarningsOnThreads) {
  std::string source;
  for (int t = 0; t < 3000; ++t) source += kTwoLineCells + "text between tables\r\n\r\n";
  Options options = any_reading();
  StringSource one(source);
  StringSink one_out;
  const Result single = ConvertTables(one, one_out, options);
  options.threads = 8;
  StringSource many(source);
  StringSink many_out;
  const Result threaded = ConvertTables(many, many_out, options);
  EXPECT_TRUE(one_out.bytes() == many_out.bytes());
  EXPECT_EQ(single.records, 9000u);
  EXPECT_EQ(threaded.records, 9000u);
  EXPECT_EQ(threaded.lines, single.lines);
  EXPECT_EQ(threaded.warnings, single.warnings);
}

}  // namespace
}  // namespace vemaru
