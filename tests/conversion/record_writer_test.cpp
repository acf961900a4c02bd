// The record writer's escape of formulas, through whole documents in both
// readings and both encodings, and its bytes when the escape is off.
#include "records/record_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion_test_support.h"
#include "converter.h"
#include "differential_support.h"
#include "threads/pipeline.h"
#include "vemaru/conversion.h"

namespace vemaru {
namespace {

using testing::decode;
using testing::encode;
using testing::lines;
using testing::name_of;

// How the converter is fed: in one piece, a byte at a time, or on threads in
// chunks of 8 bytes (a chunk seldom holds a whole line, so the calling thread
// converts most) or of 64 (the workers convert the rows after a frame line).
enum class Feeding { whole, bytes, threads_8, threads_64 };

struct Conversion {
  Encoding encoding = Encoding::utf8;  // of the source
  Tables tables = Tables::format;
  OutputEncoding to = OutputEncoding::source;
  bool escape = false;
  Feeding feeding = Feeding::whole;
  std::optional<std::string> join = std::nullopt;
};

std::string describe(const Conversion& conversion) {
  static constexpr const char* kFeedings[] = {"whole", "bytes", "threads_8", "threads_64"};
  const char* feeding = kFeedings[static_cast<int>(conversion.feeding)];
  return std::string(name_of(conversion.encoding)) +
         (conversion.tables == Tables::any ? " grid" : " format") +
         (conversion.to == OutputEncoding::source ? " to source" : " to other") +
         (conversion.escape ? " escaped " : " plain ") + feeding;
}

// The encoding of the CSV of a run.
Encoding csv_encoding(const Conversion& conversion) {
  return detail::output_encoding(conversion.encoding, conversion.to);
}

// The other encoding than the source's, as an output.
OutputEncoding other_than(Encoding encoding) {
  return encoding == Encoding::cp932 ? OutputEncoding::utf8 : OutputEncoding::cp932;
}

// Converts source bytes as the run says; the result must be complete.
std::string convert(std::string_view source, const Conversion& conversion) {
  Options options;
  options.tables = conversion.tables;
  options.to = conversion.to;
  options.escape_formulas = conversion.escape;
  options.join = conversion.join;
  StringSink sink;
  detail::ConverterCore converter(conversion.encoding, options, sink);
  switch (conversion.feeding) {
    case Feeding::whole:
      converter.feed(source);
      break;
    case Feeding::bytes:
      for (char byte : source) converter.feed(std::string_view(&byte, 1));
      break;
    case Feeding::threads_8:
    case Feeding::threads_64: {
      StringSource input(source);
      detail::Pipeline(converter, options, 3, conversion.feeding == Feeding::threads_8 ? 8 : 64)
          .run(input, 0);
      break;
    }
  }
  const Result result = converter.finish();
  EXPECT_TRUE(result.complete()) << describe(conversion) << ": " << vemaru::describe(result);
  return sink.bytes();
}

// The feedings a reading takes: the grid reading runs on one thread only.
std::vector<Feeding> feedings(Tables tables) {
  if (tables == Tables::any) return {Feeding::whole, Feeding::bytes};
  return {Feeding::whole, Feeding::bytes, Feeding::threads_8, Feeding::threads_64};
}

// The CSV cell that a case gives, escaped or not: a case writes the apostrophe
// of the escape as '^'.
std::string cell_of(std::string cell, bool escape) {
  if (const std::size_t at = cell.find('^'); at != std::string::npos) {
    if (escape) {
      cell[at] = '\'';
    } else {
      cell.erase(at, 1);
    }
  }
  return cell;
}

struct FormulaCase {
  const char* name;
  std::vector<std::string> lines;  // the first cell's text on each line of one row, UTF-8
  std::string format;  // the CSV cell that the format reading gives, '^' for the escape's '
  std::string grid;    // ... and the grid reading
};

void PrintTo(const FormulaCase& c, std::ostream* os) { *os << c.name; }

const std::vector<FormulaCase> kFormulaCases = {
    {"equals", {"=1+2"}, "^=1+2", "^=1+2"},
    {"plus", {"+81 3"}, "^+81 3", "^+81 3"},
    {"minus", {"-5"}, "^-5", "^-5"},
    {"at", {"@SUM(A1)"}, "^@SUM(A1)", "^@SUM(A1)"},
    // The format reading trims no tabs; the grid reading trims them as spaces.
    {"tab", {"\tx"}, "^\tx", "x"},
    {"tab_before_a_formula", {"\t=x"}, "^\t=x", "^=x"},
    {"after_trimmed_spaces", {"  =1"}, "^=1", "^=1"},
    {"after_trimmed_ideographic_spaces", {"　=1"}, "^=1", "^=1"},
    {"quoted_for_a_comma", {"=SUM(A1,B1)"}, "\"^=SUM(A1,B1)\"", "\"^=SUM(A1,B1)\""},
    {"quoted_for_quotes", {"=\"a\""}, "\"^=\"\"a\"\"\"", "\"^=\"\"a\"\"\""},
    {"quote_first_is_no_formula", {"\"=a\""}, "\"\"\"=a\"\"\"", "\"\"\"=a\"\"\""},
    {"joined_formula_first", {"=a", "b"}, "^=ab", "\"^=a\nb\""},
    {"joined_after_an_empty_piece", {"", "=b"}, "^=b", "^=b"},
    {"joined_formula_second", {"a", "=b"}, "a=b", "\"a\n=b\""},
    {"joined_between_wide_characters", {"=表", "表"}, "^=表表", "^=表表"},
    {"joined_and_quoted", {"-a,", "b"}, "\"^-a,b\"", "\"^-a,\nb\""},
    {"full_width_equals", {"＝１"}, "＝１", "＝１"},
    {"full_width_plus", {"＋１"}, "＋１", "＋１"},
    {"full_width_minus", {"－１"}, "－１", "－１"},
    {"full_width_at", {"＠１"}, "＠１", "＠１"},
    {"inside_the_cell", {"1-2=a"}, "1-2=a", "1-2=a"},
    {"apostrophe_first", {"'=a"}, "'=a", "'=a"},
    {"empty", {""}, "", ""},
    {"wide_first", {"表=1"}, "表=1", "表=1"},
};

// A table both readings read alike: a heading, then three times the case's
// row and a row of its own, so that on threads the workers convert some; the
// case's cell is the first of its row, beside one that no escape touches.
constexpr int kRepeats = 3;

std::string table_of(const FormulaCase& c) {
  std::vector<std::string> text{"┌──┬──┐", "│h│h│"};
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    text.push_back("├──┼──┤");
    for (std::size_t i = 0; i < c.lines.size(); ++i)
      text.push_back("│" + c.lines[i] + "│" + (i == 0 ? "z" : "") + "│");
    text.insert(text.end(), {"├──┼──┤", "│t│t│"});
  }
  text.push_back("└──┴──┘");
  std::string out;
  for (const std::string& line : text) out += line + "\r\n";
  return out;
}

class FormulaCell : public ::testing::TestWithParam<FormulaCase> {};

TEST_P(FormulaCell, IsEscapedOnlyWhenAskedInEveryReadingAndEncoding) {
  const FormulaCase& c = GetParam();
  for (const Tables tables : {Tables::format, Tables::any}) {
    const std::string cell = tables == Tables::format ? c.format : c.grid;
    for (const Encoding encoding : {Encoding::cp932, Encoding::utf8}) {
      const std::string source = encode(encoding, table_of(c));
      for (const OutputEncoding to : {OutputEncoding::source, other_than(encoding)}) {
        for (const bool escape : {false, true}) {
          std::string expected = "h,h\r\n";
          for (int repeat = 0; repeat < kRepeats; ++repeat)
            expected += cell_of(cell, escape) + ",z\r\nt,t\r\n";
          for (const Feeding feeding : feedings(tables)) {
            const Conversion run{encoding, tables, to, escape, feeding};
            EXPECT_EQ(decode(csv_encoding(run), convert(source, run)), expected) << describe(run);
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RecordWriter, FormulaCell, ::testing::ValuesIn(kFormulaCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// What --join puts between pieces never starts a cell, whatever it holds.
TEST(RecordWriter, JudgesAJoinedCellByItsFirstPiece) {
  const std::string source =
      lines({"┌─┬─┐", "│a│=│", "│-│ │", "├─┼─┤", "│ │x│", "│b│y│", "├─┼─┤", "│c│d│", "└─┴─┘"});
  for (const Tables tables : {Tables::format, Tables::any}) {
    for (const Encoding encoding : {Encoding::cp932, Encoding::utf8}) {
      for (const std::string join : {"=", "\t", "\r", "+@"}) {
        const Conversion run{encoding, tables, OutputEncoding::source, true, Feeding::whole, join};
        const std::string quote = join == "\r" ? "\"" : "";
        EXPECT_EQ(decode(encoding, convert(encode(encoding, source), run)),
                  quote + "a" + join + "-" + quote + ",'=\r\nb," + quote + "x" + join + "y" +
                      quote + "\r\nc,d\r\n")
            << describe(run) << " joined by " << ::testing::PrintToString(join);
      }
    }
  }
}

// Cells that reach the writer with a first CR or tab, which no source line
// gives the format reading (lines end at CR), through both ways of writing.
TEST(RecordWriter, EscapesEveryFirstByteASpreadsheetRuns) {
  struct Case {
    const char* name;
    std::vector<std::string_view> pieces;
    bool formula;
  };
  const std::vector<Case> cases = {
      {"equals", {"=a"}, true},
      {"plus", {"+"}, true},
      {"minus", {"-"}, true},
      {"at", {"@a"}, true},
      {"tab", {"\ta"}, true},
      {"cr", {"\ra"}, true},
      {"after_empty_pieces", {"", "", "=a"}, true},
      {"second_piece", {"a", "=b"}, false},
      {"no_pieces", {}, false},
      {"empty_pieces", {"", ""}, false},
      {"lf", {"\na"}, false},
      {"space", {" =a"}, false},
      {"apostrophe", {"'=a"}, false},
      {"full_width_equals_utf8", {"\xEF\xBC\x9D"}, false},
      {"full_width_equals_cp932", {"\x81\x81"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::starts_formula(c.pieces.data(), c.pieces.size()), c.formula);
    std::string cell;
    for (std::string_view piece : c.pieces) cell += piece;
    const bool quoted = detail::needs_quotes(cell);
    const std::string expected = "x," + std::string(quoted ? "\"" : "") + (c.formula ? "'" : "") +
                                 cell + (quoted ? "\"" : "") + "\r\n";
    for (const bool plain : {false, true}) {
      StringSink sink;
      detail::RecordWriter writer(sink, Encoding::utf8, Encoding::utf8, true);
      writer.begin_record();
      const std::string_view x = "x";
      writer.write_plain_cell(&x, 1, false);
      if (plain) {
        writer.write_plain_cell(c.pieces.data(), c.pieces.size(), quoted);
      } else {
        EXPECT_FALSE(writer.write_cell(c.pieces.data(), c.pieces.size()));
      }
      writer.end_record();
      writer.flush();
      EXPECT_EQ(sink.bytes(), expected) << (plain ? "plain" : "checked");
    }
  }
}

// The cells of CSV as the record writer writes it: quoted where they hold
// a comma, a quote, CR or LF, and nowhere else.
std::vector<std::vector<std::string>> parse_csv(std::string_view csv) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record{""};
  bool quoted = false;
  for (std::size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    if (quoted) {
      if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
        record.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        record.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      record.emplace_back();
    } else if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') {
      records.push_back(record);
      record.assign(1, "");
      ++i;
    } else {
      record.back() += c;
    }
  }
  return records;
}

// Writes records as the record writer does, the formulas escaped when asked.
std::string write_csv(const std::vector<std::vector<std::string>>& records, bool escape) {
  std::string csv;
  for (const auto& record : records) {
    for (std::size_t i = 0; i < record.size(); ++i) {
      if (i > 0) csv += ',';
      std::string cell = record[i];
      if (escape && !cell.empty() &&
          std::string_view("=+-@\t\r").find(cell[0]) != std::string_view::npos)
        cell.insert(0, 1, '\'');
      const bool quoted = detail::needs_quotes(cell);
      if (quoted) csv += '"';
      for (const char c : cell) csv += c == '"' ? "\"\"" : std::string(1, c);
      if (quoted) csv += '"';
    }
    csv += "\r\n";
  }
  return csv;
}

// A random document of tables whose cells are made of what starts formulas
// and what looks like it, quotes and commas, wide and full-width characters.
std::string random_document(std::uint64_t seed) {
  static constexpr std::array<std::string_view, 16> kBits = {
      "=", "+", "-", "@", "\t", " ", "　", "a", "1", "表", ",", "\"", "'", "＝", "－", "─"};
  testing::Random random(seed);
  std::string text;
  for (std::size_t table = random.between(1, 3); table > 0; --table) {
    const std::size_t columns = random.between(1, 4);
    text += "┌─┬─┐\r\n";
    for (std::size_t row = random.between(1, 4); row > 0; --row) {
      for (std::size_t line = random.between(1, 3); line > 0; --line) {
        text += "│";
        for (std::size_t cell = 0; cell < columns; ++cell) {
          for (std::size_t bit = random.below(4); bit > 0; --bit) text += random.pick(kBits);
          text += "│";
        }
        text += "\r\n";
      }
      text += row > 1 ? "├─┼─┤\r\n" : "└─┴─┘\r\n";
    }
    if (random.chance(30)) text += "本文 =1\r\n";
  }
  return text;
}

// The escaped CSV is the plain one with an apostrophe before each cell that
// starts with a formula's byte, fed in any way, in either reading and encoding.
TEST(RecordWriter, EscapedCsvIsThePlainOneWithFormulasPrefixed) {
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    const std::string document = random_document(seed);
    for (const Tables tables : {Tables::format, Tables::any}) {
      for (const Encoding encoding : {Encoding::cp932, Encoding::utf8}) {
        const std::string source = encode(encoding, document);
        for (const OutputEncoding to : {OutputEncoding::source, other_than(encoding)}) {
          const Conversion plain_run{encoding, tables, to, false, Feeding::whole};
          const std::string plain = convert(source, plain_run);
          const auto records = parse_csv(plain);
          ASSERT_EQ(write_csv(records, false), plain)
              << "seed " << seed << ", " << describe(plain_run);
          const std::string expected = write_csv(records, true);
          for (const Feeding feeding : feedings(tables)) {
            const Conversion run{encoding, tables, to, true, feeding};
            const std::string escaped = convert(source, run);
            ASSERT_EQ(escaped, expected) << "seed " << seed << ", " << describe(run)
                                         << "\n  document " << testing::literal(document);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vemaru
