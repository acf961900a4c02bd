// The grid reading on tables as tools and people print them: a fixture for
// each kind of table that the format reading cannot read, in both encodings
// where their characters exist, in both modes, table by table.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "conversion_test_support.h"
#include "file_bytes.h"
#include "converter.h"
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
    ::testing::Values(Fixture{"box-styles", false},  // double, rounded, mixed, dashed, ASCII grids
                      Fixture{"box-styles-jis", true},  // the JIS mixtures that code page 932 has
                      Fixture{"spans", true},  // cells spanning columns, a subdivided heading
                      Fixture{"open-sides",
                              true},  // psql, a table open on the right, no frame rules
                      Fixture{"not-tables", true},   // a tree, framed notes, pipes in prose
                      Fixture{"cells", true},        // colour and link escapes, tabs
                      Fixture{"join", true},         // cells on several lines, Latin and Japanese
                      Fixture{"readme-ja", true},    // a Japanese README: Markdown and box tables
                      Fixture{"readme-zh", false}),  // a Chinese README
    [](const ::testing::TestParamInfo<Fixture>& row) {
      std::string name = row.param.name;
      for (char& c : name) c = c == '-' ? '_' : c;
      return name;
    });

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
  EXPECT_EQ(convert(source, any_reading(), /*hold_bytes=*/200).csv,
            expected + "4,5,\"6\n7\n8\"\r\n");
  // Held whole, the line is seen when the columns are learnt: it has columns of its own.
  EXPECT_EQ(convert(source, any_reading()).csv.substr(0, 11), "a,b,,c,,,\r\n");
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

TEST(grid_reader, StaysOnOneThreadWithTheSameBytes) {
  std::string source;
  for (int t = 0; t < 3000; ++t) source += kTwoLineCells + "text between tables\r\n";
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
}

}  // namespace
}  // namespace vemaru
