#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "conversion_test_support.h"
#include "vemaru/conversion.h"

namespace vemaru {
namespace {

using testing::convert;
using testing::convert_in_pieces;
using testing::decode;
using testing::encode;
using testing::lines;

// The example of a price list: a heading row, a row drawn on two lines, a last row.
const std::string kPriceList = lines({
    "┌──┬──┐",
    "│品名│数量│",
    "├──┼──┤",
    "│りんご│3│",
    "│みかん│12│",
    "├──┼──┤",
    "│ぶどう│5│",
    "└──┴──┘",
});

struct DocumentCase {
  const char* name;
  std::string source;  // UTF-8, converted to each encoding
  bool one_line;
  std::string csv;     // UTF-8
  Failure failure = Failure::none;
  std::uint64_t line = 0;
};

void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.name; }

const std::vector<DocumentCase> kDocuments = {
    {"price_list", kPriceList, false, "品名,数量\r\nりんごみかん,312\r\nぶどう,5\r\n"},
    {"price_list_one_line", kPriceList, true, "品名,数量\r\nりんご,3\r\nみかん,12\r\nぶどう,5\r\n"},
    {"empty_source", "", false, ""},
    {"prose_only", lines({"第一章", "本文です。", "────"}), false, ""},
    {"blank_and_space_lines_pass", lines({"┌─┐", "", "   ", "│a│", "", "└─┘"}), false, "a\r\n"},
    {"indentation_does_not_matter", lines({"  ┌─┬─┐", "    │a│b│", " └─┴─┘  "}), false, "a,b\r\n"},
    {"two_tables_follow_each_other",
     lines({"┌─┐", "│a│", "└─┘", "本文", "┏━┓", "┃b┃", "┗━┛"}), false, "a\r\nb\r\n"},
    {"missing_bottom_border_loses_last_row", lines({"┌─┐", "│a│", "├─┤", "│b│"}), false, "a\r\n"},
    {"top_border_drops_gathered_lines", lines({"┌─┐", "│a│", "┌─┐", "│b│", "└─┘"}), false,
     "b\r\n"},
    {"content_outside_a_table_is_gathered", lines({"│a│b│", "├─┤", "│c│", "└─┘"}), false,
     "a,b\r\nc\r\n"},
    {"three_line_row_joins", lines({"┌─┬─┐", "│上│1│", "│中│2│", "│下│3│", "└─┴─┘"}), false,
     "上中下,123\r\n"},
    {"three_line_row_one_line_mode", lines({"┌─┬─┐", "│上│1│", "│中│2│", "│下│3│", "└─┴─┘"}),
     true, "上,1\r\n中,2\r\n下,3\r\n"},
    {"separators_write_nothing_in_one_line_mode", lines({"┌─┐", "│a│", "├─┤", "├─┤", "│b│", "└─┘"}),
     true, "a\r\nb\r\n"},
    {"nothing_pending_writes_nothing",
     lines({"┌─┐", "├─┤", "│a│", "├─┤", "├─┤", "└─┘", "└─┘"}), false, "a\r\n"},
    {"top_corner_wins_over_bars", lines({"│x┌y│", "│a│", "└─┘"}), false, "a\r\n"},
    {"bottom_corner_wins_over_tees", lines({"┌─┐", "│a│", "├─└─┤", "│b│"}), false, "a\r\n"},
    {"left_tee_wins_over_bars", lines({"┌─┐", "│a│", "│├│", "│b│", "└─┘"}), false, "a\r\nb\r\n"},
    {"heavy_and_light_bars_are_content", lines({"┏━┓", "┃a│b┃", "┗━┛"}), false, "a,b\r\n"},
    {"heavy_tee_with_crossings_separates", lines({"┌─┐", "│a│", "┣━╋━┫", "│b│", "└─┘"}), false,
     "a\r\nb\r\n"},
    {"mixed_tees_separate", lines({"┌─┐", "│a│", "┠─┤", "│b│", "┝━┥", "│c│", "└─┘"}), false,
     "a\r\nb\r\nc\r\n"},
    {"rule_between_bars_is_content", lines({"┌─┬─┐", "│a│b│", "│─┼─│", "└─┴─┘"}), false,
     "a─┼─,b\r\n"},
    {"right_tees_and_crossings_pass", lines({"┌─┐", "│a│", "─┼─┤", "┬─┴┐", "│b│", "└─┘"}), false,
     "ab\r\n"},
    {"other_corners_pass", lines({"┌─┐", "│a│", "┘┐┛┓", "└─┘"}), false, "a\r\n"},
    {"too_few_bars_stops_at_the_separator",
     lines({"┌─┐", "│a│", "├─┤", "│b", "├─┤", "│c│", "└─┘"}), false, "a\r\n",
     Failure::too_few_bars, 5},
    {"too_few_bars_in_one_line_mode_stops_at_the_line", lines({"┌─┐", "│a│", "", "│b", "│c│"}),
     true, "a\r\n", Failure::too_few_bars, 4},
    {"too_few_bars_at_the_bottom_border", lines({"┌─┐", "│a", "└─┘", "┌─┐", "│c│", "└─┘"}),
     false, "", Failure::too_few_bars, 3},
};

class Document : public ::testing::TestWithParam<std::tuple<DocumentCase, Encoding>> {};

TEST_P(Document, GivesItsRecords) {
  const auto& [c, encoding] = GetParam();
  const auto converted = convert(encode(encoding, c.source), encoding, c.one_line);
  EXPECT_EQ(decode(encoding, converted.csv), c.csv);
  EXPECT_EQ(converted.result.failure, c.failure);
  EXPECT_EQ(converted.result.line, c.line);
}

TEST_P(Document, GivesTheSameBytesInAnyPieces) {
  const auto& [c, encoding] = GetParam();
  const std::string source = encode(encoding, c.source);
  const auto whole = convert(source, encoding, c.one_line);
  for (std::size_t piece : {1, 2, 3, 7}) {
    const auto cut = convert_in_pieces(source, encoding, piece, c.one_line);
    EXPECT_EQ(cut.csv, whole.csv) << "pieces of " << piece;
    EXPECT_EQ(cut.result.line, whole.result.line) << "pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reader, Document,
    ::testing::Combine(::testing::ValuesIn(kDocuments),
                       ::testing::Values(Encoding::cp932, Encoding::utf8)),
    [](const auto& param_info) {
      return std::string(std::get<0>(param_info.param).name) + "_" +
             testing::name_of(std::get<1>(param_info.param));
    });

TEST(Reader, EndsLinesAtCrLfLfAndCr) {
  // Line numbers count each of the three line ends once.
  const std::string source = encode(Encoding::cp932, "┌─┐\r│a│\n├─┤\r\n│b\r\n\r├─┤");
  const auto converted = convert(source, Encoding::cp932);
  EXPECT_EQ(decode(Encoding::cp932, converted.csv), "a\r\n");
  EXPECT_EQ(converted.result.failure, Failure::too_few_bars);
  EXPECT_EQ(converted.result.line, 6u);
}

TEST(Reader, DropsOnlyAFinalEndOfFileMark) {
  struct Case {
    std::string tail;
    std::string csv;
  };
  for (const Case& c : std::vector<Case>{
           {"└─┘\x1A", "a\r\n"},               // the mark right after the last line
           {"└─┘\r\n\x1A", "a\r\n"},           // the mark on a line of its own
           {"│\x1A│\r\n└─┘\r\n", "a\x1A\r\n"},  // a 0x1A inside the text is a character
       }) {
    const std::string source = encode(Encoding::cp932, "┌─┐\r\n│a│\r\n" + c.tail);
    EXPECT_EQ(decode(Encoding::cp932, convert(source, Encoding::cp932).csv), c.csv)
        << ::testing::PrintToString(c.tail);
    EXPECT_EQ(decode(Encoding::cp932, convert_in_pieces(source, Encoding::cp932, 1).csv), c.csv)
        << ::testing::PrintToString(c.tail);
  }
}

TEST(Reader, KeepsTheByteOrderMarkOfAUtf8Source) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    std::string source;
    OutputEncoding to;
    std::string csv;
  };
  const std::string table = "┌─┐\r\n│表│\r\n└─┘\r\n";
  for (const Case& c : std::vector<Case>{
           {"kept", bom + table, OutputEncoding::source, bom + "表\r\n"},
           {"kept_without_records", bom + "本文\r\n", OutputEncoding::source, bom},
           {"kept_for_a_bom_alone", bom, OutputEncoding::source, bom},
           {"dropped_for_plain_utf8", bom + table, OutputEncoding::utf8, "表\r\n"},
           {"none_to_keep", table, OutputEncoding::source, "表\r\n"},
           {"added_on_request", table, OutputEncoding::utf8_bom, bom + "表\r\n"},
           {"dropped_for_cp932", bom + table, OutputEncoding::cp932, "\x95\x5C\r\n"},
       }) {
    EXPECT_EQ(convert(c.source, Encoding::utf8, false, c.to).csv, c.csv) << c.name;
  }
}

TEST(Reader, StartsEveryConversionWithNothingPending) {
  // The first source ends inside a row; the second starts with a separator.
  const std::string first = encode(Encoding::cp932, "┌─┐\r\n│left over│\r\n");
  const std::string second = encode(Encoding::cp932, "├─┤\r\n│b│\r\n└─┘\r\n");
  StringSink sink;
  Options options;
  options.from = InputEncoding::cp932;
  StringSource a(first), b(second);
  ConvertTables(a, sink, options);
  ConvertTables(b, sink, options);
  EXPECT_EQ(sink.bytes(), "b\r\n");
}

TEST(Reader, ReportsRowsTooTallForSixteenBits) {
  // A row holds at most 32,766 lines; the 32,767th fails where it stands.
  for (const auto& [count, failure, line] :
       std::vector<std::tuple<int, Failure, std::uint64_t>>{{32766, Failure::none, 0},
                                                            {32767, Failure::too_many_lines, 32768}}) {
    std::string source = "┌─┬─┐\r\n";
    for (int i = 0; i < count; ++i) source += "│a│b│\r\n";
    source += "└─┴─┘\r\n";
    const auto converted = convert(source, Encoding::utf8);
    EXPECT_EQ(converted.result.failure, failure) << count;
    EXPECT_EQ(converted.result.line, line) << count;
    if (failure == Failure::none) {
      EXPECT_EQ(converted.csv.size(), 2u * 32766 + 1 + 2);
    } else {
      EXPECT_EQ(converted.csv, "");
    }
  }
}

TEST(Reader, ReportsBarsBeyondSixteenBitPositions) {
  // Character positions, not bytes: each kanji counts one.
  auto line_with_bar_at = [](int position) {
    std::string line = "│";
    for (int i = 2; i < position; ++i) line += "表";
    return line + "│";
  };
  const std::string padded_to_32766 = "│a" + std::string(32764, 'x');  // its virtual bar at 32,767
  const std::string padded_to_32767 = "│a" + std::string(32765, 'x');  // its virtual bar at 32,768
  struct Case {
    const char* name;
    std::vector<std::string> row;
    Failure failure;
  };
  for (const Case& c : std::vector<Case>{
           {"bar_at_32766", {line_with_bar_at(32766)}, Failure::none},
           {"bar_at_32767", {line_with_bar_at(32767)}, Failure::bar_out_of_range},
           {"virtual_bar_at_32767", {"│1│", padded_to_32766}, Failure::none},
           {"virtual_bar_at_32768", {"│1│", padded_to_32767}, Failure::bar_out_of_range},
       }) {
    // Also through the streaming path for long lines, which keeps only their heads.
    for (std::size_t long_line_bytes : {std::size_t{0}, std::size_t{64}}) {
      for (Encoding encoding : {Encoding::cp932, Encoding::utf8}) {
        std::string source = "┌─┐\r\n";
        for (const std::string& line : c.row) source += line + "\r\n";
        source += "└─┘\r\n";
        const auto converted =
            convert(encode(encoding, source), encoding, false, OutputEncoding::source, long_line_bytes);
        EXPECT_EQ(converted.result.failure, c.failure)
            << c.name << " " << testing::name_of(encoding) << " " << long_line_bytes;
        EXPECT_EQ(converted.result.line, c.failure == Failure::none ? 0u : 2u + c.row.size())
            << c.name;
        if (c.failure == Failure::none) {
          EXPECT_FALSE(converted.csv.empty()) << c.name;
        }
      }
    }
  }
}

TEST(Reader, ReadsLinesLongerThanItHoldsInAStream) {
  // Past the long-line threshold only the first characters of a line are kept;
  // the records must not show it.
  const std::string long_text(3000, 'x');
  const std::string source = lines({"┌─┬─┐", "│a│" + long_text + "│", "│b│c│" + long_text, "└─┴─┘",
                                    "   " + long_text + "   ", "┌─┐", "│" + long_text, "└─┘"});
  const auto held = convert(source, Encoding::utf8);
  Options options;
  StringSink sink;
  Converter converter(Encoding::utf8, options, sink);
  detail::set_long_line_bytes(converter, 16);
  for (std::size_t at = 0; at < source.size(); at += 100) converter.feed(std::string_view(source).substr(at, 100));
  const Result streamed = converter.finish();
  EXPECT_EQ(held.csv, "ab," + long_text + "c\r\n");
  EXPECT_EQ(held.result.failure, Failure::too_few_bars);
  EXPECT_EQ(sink.bytes(), held.csv);
  EXPECT_EQ(streamed.failure, held.result.failure);
  EXPECT_EQ(streamed.line, held.result.line);
}

TEST(Reader, StreamsAHugeLineWithoutHoldingIt) {
  // Four MiB of prose on one line, then a table.
  const std::string source = std::string(4 << 20, 'x') + "\r\n┌─┐\r\n│a│\r\n└─┘\r\n";
  const auto converted = convert_in_pieces(source, Encoding::utf8, 65536);
  EXPECT_EQ(converted.csv, "a\r\n");
  EXPECT_EQ(converted.result.lines, 4u);
}

TEST(Reader, ReportsCharactersTheOutputLacks) {
  struct Case {
    const char* name;
    Encoding from;
    std::string source;
    OutputEncoding to;
    Failure failure;
    std::string detail;
  };
  const std::string head = "┌─┐\r\n│a│\r\n├─┤\r\n";
  std::string cp932_head = encode(Encoding::cp932, head);
  for (const Case& c : std::vector<Case>{
           {"utf8_char_without_cp932_form", Encoding::utf8, head + "│x│\r\n│é│\r\n└─┘\r\n",
            OutputEncoding::cp932, Failure::unmappable, "U+00E9 'é'"},
           {"invalid_utf8_to_cp932", Encoding::utf8, head + "│\xFF│\r\n└─┘\r\n", OutputEncoding::cp932,
            Failure::invalid_sequence, "0xFF"},
           {"undefined_cp932_to_utf8", Encoding::cp932,
            cp932_head + "\x84\xA0\x85\x40\x84\xA0\r\n\x84\xA4\r\n", OutputEncoding::utf8,
            Failure::invalid_sequence, "0x85 0x40"},
       }) {
    const auto converted = convert(c.source, c.from, false, c.to);
    EXPECT_EQ(converted.csv, "a\r\n") << c.name;
    EXPECT_EQ(converted.result.failure, c.failure) << c.name;
    EXPECT_EQ(converted.result.detail, c.detail) << c.name;
    EXPECT_EQ(converted.result.line, c.failure == Failure::unmappable ? 5u : 4u) << c.name;
  }
}

TEST(Reader, TranscodesBothWays) {
  const std::string cp932 = "\x84\xA1\x84\x9F\x84\xA2\r\n\x84\xA0\x95\x5C\x81\x60\x84\xA0\r\n\x84\xA4\r\n";
  // 0x8160 is U+FF5E FULLWIDTH TILDE in Microsoft's table, not U+301C WAVE DASH.
  const std::string utf8 = "┌─┐\r\n│表\xEF\xBD\x9E│\r\n└\r\n";
  EXPECT_EQ(convert(cp932, Encoding::cp932, false, OutputEncoding::utf8).csv, "表\xEF\xBD\x9E\r\n");
  EXPECT_EQ(convert(utf8, Encoding::utf8, false, OutputEncoding::cp932).csv, "\x95\x5C\x81\x60\r\n");
}

TEST(Reader, DetectsTheEncoding) {
  struct Case {
    const char* name;
    std::string source;
    Encoding encoding;
    bool bom;
  };
  const std::string table_utf8 = "┌─┐\r\n│表│\r\n└─┘\r\n";
  const std::string table_cp932 = "\x84\xA1\r\n\x84\xA0\x95\x5C\x84\xA0\r\n\x84\xA4\r\n";
  const std::string big_utf8 = std::string(3 << 20, 'x') + "\r\n" + table_utf8;  // past the replay limit
  for (const Case& c : std::vector<Case>{
           {"utf8", table_utf8, Encoding::utf8, false},
           {"utf8_after_3_mib", big_utf8, Encoding::utf8, false},
           {"cp932", table_cp932, Encoding::cp932, false},
           {"cp932_after_3_mib_of_ascii", std::string(3 << 20, 'x') + "\r\n" + table_cp932,
            Encoding::cp932, false},
           {"bom_then_invalid", "\xEF\xBB\xBF\xFF", Encoding::utf8, true},
           {"ascii_only", "abc\r\n", Encoding::cp932, false},
           {"empty", "", Encoding::cp932, false},
           {"utf8_cut_at_the_end", table_utf8 + "\xE8\xA1", Encoding::cp932, false},
       }) {
    StringSource source(c.source);
    StringSink sink;
    const Result result = ConvertTables(source, sink, Options{});
    EXPECT_EQ(result.encoding, c.encoding) << c.name;
    EXPECT_EQ(result.bom, c.bom) << c.name;
    if (c.encoding == Encoding::utf8 && c.source.find("│") != std::string::npos) {
      EXPECT_EQ(sink.bytes(), "表\r\n") << c.name;
    }
  }
}

TEST(Reader, ConvertsTheSampleDocument) {
  auto read = [](const std::string& name) {
    std::ifstream in(std::string(VEMARU_TEST_DATA) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  const std::string source = read("sample.txt");
  StringSource input(source);
  StringSink sink;
  const Result result = ConvertTables(input, sink, Options{});
  EXPECT_TRUE(result.complete());
  EXPECT_EQ(result.encoding, Encoding::cp932);
  EXPECT_EQ(result.records, 7u);
  EXPECT_EQ(sink.bytes(), read("sample.csv"));
}

}  // namespace
}  // namespace vemaru
