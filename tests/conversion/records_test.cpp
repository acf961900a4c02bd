// Records as cells: the JSON writers, and cells that are exactly the CSV's.
#include "vemaru/records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "conversion_test_support.h"
#include "vemaru/conversion.h"
#include "vemaru/streams.h"
#include "vemaru/text.h"

namespace vemaru {
namespace {

using testing::encode;
using testing::lines;
namespace fs = std::filesystem;

// Checks that the cells a RecordSink receives are the cells of the CSV made from the same source,
// and checks the JSON writers byte for byte. For the first part, expect_cells_of_csv converts a
// source twice, into a Collector and into a TableBytes, then parses each table's CSV bytes and
// compares the two cell by cell. Seeded random documents and fixture files supply the sources. The
// JSON tests convert nothing: two_tables calls a sink directly, in the order begin_table, record,
// end_table, and finish comes last.
struct Table {
  std::uint64_t line = 0;
  std::vector<std::uint64_t> record_lines;
  std::vector<std::vector<std::string>> records;

  bool operator==(const Table&) const = default;
};

// Keeps what a conversion hands over, table by table.
class Collector final : public RecordSink {
 public:
  void begin_table(std::uint64_t line) override {
    // The open_ flag holds the converter to the order of calls: tables do not nest, and a record
    // or an end comes only inside an open table.
    EXPECT_FALSE(open_) << "a table begins inside a table";
    open_ = true;
    tables.push_back({line, {}, {}});
  }
  void record(std::uint64_t line, const std::string_view* cells, std::size_t count) override {
    EXPECT_TRUE(open_) << "a record outside a table";
    tables.back().record_lines.push_back(line);
    // Builds a string of its own from each view, so the kept cells do not depend on how long the
    // sink's caller keeps the bytes alive.
    tables.back().records.emplace_back(cells, cells + count);
  }
  void end_table() override {
    EXPECT_TRUE(open_) << "a table ends that was not begun";
    open_ = false;
  }

  std::vector<Table> tables;

 private:
  bool open_ = false;
};

// A CSV sink told of tables, which keeps each table's bytes apart.
class TableBytes final : public TableSink {
 public:
  void write(std::string_view bytes) override {
    // Bytes written while no table is open are dropped, so each entry holds only what came between
    // its begin_table and end_table.
    if (open_) tables.back().append(bytes);
  }
  void begin_table() override {
    open_ = true;
    tables.emplace_back();
  }
  void end_table() override { open_ = false; }

  std::vector<std::string> tables;

 private:
  bool open_ = false;
};

// The records of an RFC 4180 CSV with CR LF after each.
std::vector<std::vector<std::string>> parse_csv(std::string_view csv) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string cell;
  bool quoted = false;
  for (std::size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    if (quoted) {
      if (c != '"') {
        cell.push_back(c);
      } else if (i + 1 < csv.size() && csv[i + 1] == '"') {
        // Inside quotes a doubled quote stands for one, and the second is skipped: "b""c" gives
        // b"c. A quote followed by anything else closes the quoted part.
        cell.push_back('"');
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      record.push_back(std::move(cell));
      // A moved-from string has an unspecified value, so it is cleared before the next cell is
      // gathered in it.
      cell.clear();
    } else if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') {
      // Only CR LF outside quotes ends a record; a lone CR or LF falls through to the last branch
      // and stays in the cell.
      record.push_back(std::move(cell));
      cell.clear();
      records.push_back(std::move(record));
      record.clear();
      ++i;
    } else {
      cell.push_back(c);
    }
  }
  // A record is handed over only at its CR LF, so text after the last one is not returned.
  return records;
}

// Brings a CSV cell to the UTF-8 in which cells are handed over, so that the two can be compared.
// The encoding to pass is the CSV's, which may differ from the source's.
std::string valid_utf8(std::string_view bytes, Encoding encoding) {
  std::string out;
  if (encoding == Encoding::cp932) {
    cp932_to_utf8_replacing(bytes, out);
  } else {
    utf8_replacing(bytes, out);
  }
  return out;
}

// Converts source to cells and to CSV, and requires the same cells, tables and
// warnings of both.
void expect_cells_of_csv(std::string_view source, Options options, const std::string& what) {
  SCOPED_TRACE(what);
  StringSource cells_source{source};
  Collector collector;
  const Result cells_result = ConvertTables(cells_source, collector, options);

  StringSource csv_source{source};
  TableBytes csv;
  const Result csv_result = ConvertTables(csv_source, csv, options);
  // A conversion that stops early is compared too: both runs must stop for the same reason, on the
  // same line and after as many records.
  ASSERT_EQ(cells_result.failure, csv_result.failure);
  EXPECT_EQ(cells_result.line, csv_result.line);
  EXPECT_EQ(cells_result.records, csv_result.records);
  // What a CSV keeps as it is, cells have as U+FFFD.
  std::vector<Warning> csv_warnings = csv_result.warnings;
  for (Warning& w : csv_warnings)
    if (w.kind == Warning::Kind::invalid_bytes) w.kind = Warning::Kind::replaced_bytes;
  EXPECT_EQ(cells_result.warnings, csv_warnings);
  // Fatal, because the loop below indexes both lists with the same t.
  ASSERT_EQ(collector.tables.size(), csv.tables.size());
  // With utf8 asked for, the CSV is UTF-8 whatever the source was; with source, it has the
  // encoding that the conversion reports.
  const Encoding csv_encoding =
      options.to == OutputEncoding::utf8 ? Encoding::utf8 : csv_result.encoding;
  for (std::size_t t = 0; t < csv.tables.size(); ++t) {
    // The CSV is split as raw bytes and decoded cell by cell afterwards. This works in code page
    // 932 as well, since its second bytes start at 0x40, above the comma, the quote, CR and LF.
    auto records = parse_csv(csv.tables[t]);
    for (auto& record : records)
      for (auto& cell : record) cell = valid_utf8(cell, csv_encoding);
    EXPECT_EQ(collector.tables[t].records, records) << "table " << t + 1;
    // A table without records would leave front() nothing to read; a table's line must be that of
    // its first record.
    ASSERT_FALSE(collector.tables[t].record_lines.empty());
    EXPECT_EQ(collector.tables[t].line, collector.tables[t].record_lines.front());
  }
}

// A random document of tables drawn in the format's style, whose cells hold
// what CSV quotes, wide characters and (at times) bytes that are no character.
std::string random_document(std::uint64_t seed, Encoding encoding) {
  // The standard fixes this generator's sequence, and the plain remainder in pick avoids library
  // distributions, whose results differ between implementations; a seed thus names the same
  // document everywhere.
  std::mt19937_64 random(seed);
  const auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  static const std::vector<std::string> kText = {"a",  "bc", "表",  "１２", ",",
                                                 "\"", " ",  "x y", "=1",   "\\"};
  std::string document;
  const std::size_t tables = 1 + pick(3);
  for (std::size_t t = 0; t < tables; ++t) {
    if (pick(2)) document += encode(encoding, "prose " + std::to_string(t)) + "\r\n";
    const std::size_t columns = 1 + pick(4);
    std::string rule;
    // Three columns give ──┬──┬──; the separators and the bottom border below are built likewise
    // with their own junctions.
    for (std::size_t c = 0; c < columns; ++c) rule += c == 0 ? "──" : "┬──";
    document += encode(encoding, "┌" + rule + "┐") + "\r\n";
    const std::size_t rows = 1 + pick(4);
    for (std::size_t r = 0; r < rows; ++r) {
      const std::size_t row_lines = 1 + pick(2);
      for (std::size_t l = 0; l < row_lines; ++l) {
        std::string line = encode(encoding, "│");
        for (std::size_t c = 0; c < columns; ++c) {
          // Zero to two words, so some cells stay empty.
          const std::size_t words = pick(3);
          for (std::size_t w = 0; w < words; ++w)
            line += encode(encoding, kText[pick(kText.size())]);
          // About one cell in twelve ends in a character cut short, added raw because it is no
          // text to encode. In code page 932 the bar that follows starts with 0x84, which is a
          // possible second byte, so 0x81 can absorb it and leave the line with one bar fewer.
          if (pick(12) == 0) line += encoding == Encoding::cp932 ? "\x81" : "\xE3\x81";
          line += encode(encoding, "│");
        }
        document += line + "\r\n";
      }
      if (r + 1 < rows) {
        std::string separator;
        for (std::size_t c = 0; c < columns; ++c) separator += c == 0 ? "──" : "┼──";
        document += encode(encoding, "├" + separator + "┤") + "\r\n";
      }
    }
    std::string bottom;
    for (std::size_t c = 0; c < columns; ++c) bottom += c == 0 ? "──" : "┴──";
    document += encode(encoding, "└" + bottom + "┘") + "\r\n";
  }
  return document;
}

Options options_for(Encoding encoding, Tables tables, bool one_line) {
  Options options;
  // The encoding is stated and not left to detection, since a cut sequence makes a UTF-8 document
  // malformed and so easily taken for code page 932.
  options.from = encoding == Encoding::cp932 ? InputEncoding::cp932 : InputEncoding::utf8;
  options.tables = tables;
  options.one_line = one_line;
  // A code page 932 CSV is read back in UTF-8, as the cells are.
  options.to = OutputEncoding::utf8;
  return options;
}

TEST(records, CellsAreTheCsvsCellsInRandomDocuments) {
  for (std::uint64_t seed = 1; seed <= 150; ++seed) {
    for (const Encoding encoding : {Encoding::cp932, Encoding::utf8}) {
      const std::string document = random_document(seed, encoding);
      for (const Tables tables : {Tables::format, Tables::any}) {
        for (const bool one_line : {false, true}) {
          // Made anew for each combination, so that a fall back to the source's encoding does not
          // carry over to the next.
          Options options = options_for(encoding, tables, one_line);
          // A CSV in another encoding stops at bytes that are no character:
          // such sources are compared in their own encoding.
          if (encoding == Encoding::utf8) options.to = OutputEncoding::source;
          if (encoding == Encoding::cp932) {
            // A trial conversion whose output is discarded; only whether it completes matters. It
            // runs under the same reading and one_line setting as the comparison that follows.
            StringSource probe{document};
            StringSink ignored;
            if (!ConvertTables(probe, ignored, options).complete())
              options.to = OutputEncoding::source;
          }
          expect_cells_of_csv(
              document, options,
              "seed " + std::to_string(seed) + (encoding == Encoding::cp932 ? " cp932" : " utf8") +
                  (tables == Tables::any ? " any" : " format") + (one_line ? " one line" : ""));
        }
      }
    }
  }
}

TEST(records, CellsAreTheCsvsCellsInTheFixtures) {
  std::vector<fs::path> fixtures{fs::path(VEMARU_TEST_DATA) / "sample.txt"};
  // Takes the .txt files directly in the directory, not in those below it. Their order is
  // unspecified, which does not matter as each is compared alone.
  for (const auto& entry : fs::directory_iterator(fs::path(VEMARU_TEST_DATA) / "grid"))
    if (entry.path().extension() == ".txt") fixtures.push_back(entry.path());
  for (const fs::path& fixture : fixtures) {
    // Binary mode keeps CR LF and all other bytes as they are on platforms that translate line
    // ends.
    std::ifstream in(fixture, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    for (const Tables tables : {Tables::format, Tables::any}) {
      Options options;
      options.tables = tables;
      expect_cells_of_csv(bytes.str(), options, fixture.filename().string());
    }
  }
}

TEST(records, BytesThatAreNoCharacterBecomeTheReplacementCharacter) {
  struct Case {
    const char* name;
    Encoding encoding;
    std::string source;
    std::string cell;
  };
  // Starts with the CR LF that ends the row's line; the bottom border then completes the row.
  const std::string bottom = "\r\n" + encode(Encoding::cp932, "└──┘") + "\r\n";
  // In the first case a space follows 0x81 because 0x20 cannot be a second byte, while the bar's
  // 0x84 could. The space is then trimmed from the cell. In the second, the two bytes of the cut
  // sequence become one U+FFFD together.
  const std::vector<Case> cases = {
      {"cp932 lone lead byte", Encoding::cp932,
       encode(Encoding::cp932, "│a") + "\x81 " + encode(Encoding::cp932, "│") + bottom,
       "a\xEF\xBF\xBD"},
      {"utf8 cut sequence", Encoding::utf8, lines({"│a\xE3\x81│", "└──┘"}), "a\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& source = c.source;
    StringSource input{source};
    Collector collector;
    Options options;
    options.from = c.encoding == Encoding::cp932 ? InputEncoding::cp932 : InputEncoding::utf8;
    const Result result = ConvertTables(input, collector, options);
    ASSERT_EQ(collector.tables.size(), 1u);
    EXPECT_EQ(collector.tables[0].records, (std::vector<std::vector<std::string>>{{c.cell}}));
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0], (Warning{Warning::Kind::replaced_bytes, 1}));
  }
}

// Feeds two tables to a sink: lines 3 and 4 of the first, line 9 of the second.
void two_tables(RecordSink& sink) {
  const std::string_view first[] = {"a", "b,\"c\""};
  // The last cell pairs 0x01, which JSON must escape, with 0x7F, which it need not.
  const std::string_view second[] = {"x\ny", "\t\\", std::string_view("\x01\x7F", 2)};
  const std::string_view third[] = {"表"};
  sink.begin_table(3);
  sink.record(3, first, 2);
  // The array named third is the first table's second record; second goes to the second table.
  sink.record(4, third, 1);
  sink.end_table();
  sink.begin_table(9);
  sink.record(9, second, 3);
  sink.end_table();
}

// This form gives only each table's line, so the 4 of the second record does not appear. Commas
// stand between records and between tables, with none after the last.
TEST(records, JsonIsAnArrayOfTablesWithTheirFirstLines) {
  StringSink out;
  JsonSink json(out);
  two_tables(json);
  json.finish();
  EXPECT_EQ(out.bytes(),
            "[\n"
            "  {\"line\": 3, \"records\": [\n"
            "    [\"a\", \"b,\\\"c\\\"\"],\n"
            "    [\"表\"]\n"
            "  ]},\n"
            "  {\"line\": 9, \"records\": [\n"
            "    [\"x\\ny\", \"\\t\\\\\", \"\\u0001\x7F\"]\n"
            "  ]}\n"
            "]\n");
}

// With no table begun, finish alone must produce both brackets, on one line.
TEST(records, JsonOfNoTableIsAnEmptyArray) {
  StringSink out;
  JsonSink json(out);
  json.finish();
  EXPECT_EQ(out.bytes(), "[]\n");
}

// Tables count from 1, and line is the record's own: the second record has 4 although its table
// begins at 3.
TEST(records, JsonLinesHoldARecordEachWithItsTableAndLine) {
  StringSink out;
  JsonLinesSink jsonl(out);
  two_tables(jsonl);
  jsonl.finish();
  EXPECT_EQ(out.bytes(),
            "{\"table\": 1, \"line\": 3, \"cells\": [\"a\", \"b,\\\"c\\\"\"]}\n"
            "{\"table\": 1, \"line\": 4, \"cells\": [\"表\"]}\n"
            "{\"table\": 2, \"line\": 9, \"cells\": [\"x\\ny\", \"\\t\\\\\", \"\\u0001\x7F\"]}\n");
}

TEST(records, JsonStringsEscapeWhatJsonMust) {
  // The case with a zero byte states its length, since a view made from the bare literal would end
  // at that byte. Characters beyond ASCII are expected unescaped.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"\"", "\"\\\"\""},
      {"\\", "\"\\\\\""},
      {"\r\n\t\b\f", "\"\\r\\n\\t\\b\\f\""},
      {std::string_view("\0\x1F", 2), "\"\\u0000\\u001F\""},
      {"é表\xF0\x9F\x98\x80", "\"é表\xF0\x9F\x98\x80\""},
  };
  for (const auto& [text, json] : cases) {
    // A fresh string for each case keeps one case's output out of the next comparison.
    std::string out;
    append_json_string(text, out);
    EXPECT_EQ(out, json) << text;
  }
}

}  // namespace
}  // namespace vemaru
