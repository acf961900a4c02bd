#include "format/row_assembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversion_test_support.h"

namespace vemaru {
namespace {

using testing::convert;
using testing::decode;
using testing::encode;

struct RowCase {
  const char* name;
  std::vector<std::string> row;  // the content lines of one row, UTF-8
  std::string record;            // UTF-8
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

const std::vector<RowCase> kRows = {
    {"one_cell", {"│abc│"}, "abc\r\n"},
    {"bars_of_both_kinds", {"┃a│c┃"}, "a,c\r\n"},
    {"adjacent_bars_give_an_empty_cell", {"│a││b│"}, "a,,b\r\n"},
    {"pieces_join_without_a_separator", {"│山│1│", "│田│2│"}, "山田,12\r\n"},
    {"short_line_pads_with_virtual_bars", {"│a│b│c│", "│d│e"}, "ad,be,c\r\n"},
    {"extra_bar_adds_a_field", {"│a│b│", "│c│d│e│"}, "ac,bd,e\r\n"},
    {"text_outside_the_bars_is_dropped", {"x│a│y"}, "a\r\n"},
    {"spaces_trimmed_at_the_ends_only", {"│  a b  │ c │"}, "a b,c\r\n"},
    {"ideographic_spaces_trimmed_at_the_ends_only", {"│　a　b　│　 c 　│"}, "a　b,c\r\n"},
    {"empty_cells_give_an_empty_record", {"│  │", "│　│"}, "\r\n"},
    {"empty_cells_give_adjacent_commas", {"│ │ │ │"}, ",,\r\n"},
    {"comma_quotes_the_cell", {"│1,200円│個│"}, "\"1,200円\",個\r\n"},
    {"quotes_are_doubled", {"│say \"hi\"│x│"}, "\"say \"\"hi\"\"\",x\r\n"},
    {"quote_from_a_later_line", {"│a│b│", "│\"│c│"}, "\"a\"\"\",bc\r\n"},
    {"comma_split_over_lines", {"│1,│", "│200│"}, "\"1,200\"\r\n"},
    {"lone_quote_alone", {"│\"│"}, "\"\"\"\"\r\n"},
};

class Row : public ::testing::TestWithParam<std::tuple<RowCase, Encoding>> {};

TEST_P(Row, BecomesItsRecord) {
  const auto& [c, encoding] = GetParam();
  std::string source = "┌─┐\r\n";
  for (const std::string& line : c.row) source += line + "\r\n";
  source += "└─┘\r\n";
  const auto converted = convert(encode(encoding, source), encoding);
  EXPECT_TRUE(converted.result.complete());
  EXPECT_EQ(decode(encoding, converted.csv), c.record);
}

INSTANTIATE_TEST_SUITE_P(RowAssembler, Row,
                         ::testing::Combine(::testing::ValuesIn(kRows),
                                            ::testing::Values(Encoding::cp932, Encoding::utf8)),
                         [](const auto& param_info) {
                           return std::string(std::get<0>(param_info.param).name) + "_" +
                                  testing::name_of(std::get<1>(param_info.param));
                         });

TEST(RowAssembler, TrimsIdeographicSpacesOnlyWhereTheyAreCharacters) {
  struct Case {
    const char* name;
    std::string piece;
    std::string trimmed;
  };
  // 0x81 0x40 is the ideographic space only where 0x81 starts a character.
  for (const Case& c : std::vector<Case>{
           {"around_text",
            "\x81\x40"
            "a\x81\x40",
            "a"},
           {"after_a_kanji_with_trail_0x5C", "\x95\x5C\x81\x40", "\x95\x5C"},
           {"0x81_as_a_trail_byte", "\x81\x81\x40", "\x81\x81\x40"},
           {"after_a_pair_of_0x81", "\x81\x81\x81\x40", "\x81\x81"},
           {"behind_a_run_of_lead_bytes", "\xE0\x81\x81\x81\x40", "\xE0\x81\x81\x81\x40"},
           {"spaces_and_ideographic_spaces_mixed", " \x81\x40 x \x81\x40 ", "x"},
       }) {
    EXPECT_EQ(detail::trim_piece(Encoding::cp932, c.piece), c.trimmed) << c.name;
  }
  EXPECT_EQ(detail::trim_piece(Encoding::utf8, "\xE3\x80\x80 a\xE3\x80\x80"), "a");
}

TEST(RowAssembler, TrimsARowOfOneLineAsItsPiecesOnEitherSideOf64Bytes) {
  // A row of one line of up to 64 bytes is cut by its masks; a longer one
  // one character at a time. Both trim only spaces that are characters.
  struct Case {
    const char* name;
    std::string piece;
    std::string cell;
  };
  for (const Case& c : std::vector<Case>{
           {"ideographic_spaces_around_text",
            "\x81\x40"
            "a\x81\x40",
            "a"},
           {"0x81_as_a_trail_byte", "\x81\x81\x40", "\x81\x81\x40"},
           {"behind_a_run_of_lead_bytes", "\xE0\x81\x81\x81\x40", "\xE0\x81\x81\x81\x40"},
           {"spaces_and_ideographic_spaces_mixed", " \x81\x40 x \x81\x40 ", "x"},
           {"only_spaces", "  \x81\x40 ", ""},
           {"trail_0x5C_before_spaces", " \x95\x5C  ", "\x95\x5C"},
           {"quotes_at_both_ends", " \"a\" ", "\"\"\"a\"\"\""},
       }) {
    for (const std::size_t filler : {std::size_t{0}, std::size_t{70}}) {
      const std::string source = "\x84\xA1\r\n\x84\xA0" + c.piece + "\x84\xA0" +
                                 std::string(filler, 'y') + "\x84\xA0\r\n\x84\xA4\r\n";
      const auto converted = convert(source, Encoding::cp932);
      EXPECT_EQ(converted.csv, c.cell + "," + std::string(filler, 'y') + "\r\n")
          << c.name << " " << filler;
    }
  }
}

TEST(RowAssembler, TrimsTheLinesOfARowAsTheirPiecesOnEitherSideOf64Bytes) {
  // Rows of up to eight lines of up to 64 bytes are cut by their masks, others
  // one character at a time: a row of lines short and long, a line with fewer
  // bars whose last piece runs to its end, and more lines than the masks take.
  struct Case {
    const char* name;
    std::string piece;
    std::string kept;  // the piece trimmed
  };
  const auto quoted = [](const std::string& cell) {
    if (cell.find_first_of(",\"") == std::string::npos) return cell;
    std::string out = "\"";
    for (const char c : cell) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
  };
  for (const Case& c : std::vector<Case>{
           {"ideographic_spaces_around_text",
            "\x81\x40"
            "a\x81\x40",
            "a"},
           {"0x81_as_a_trail_byte", "\x81\x81\x40", "\x81\x81\x40"},
           {"behind_a_run_of_lead_bytes", "\xE0\x81\x81\x81\x40", "\xE0\x81\x81\x81\x40"},
           {"spaces_and_ideographic_spaces_mixed", " \x81\x40 x \x81\x40 ", "x"},
           {"only_spaces", "  \x81\x40 \x81\x40", ""},
           {"ideographic_space_alone", "\x81\x40", ""},
           {"trail_0x5C_before_spaces", " \x95\x5C  ", "\x95\x5C"},
           {"quotes_at_both_ends", " \"a\" ", "\"a\""},
           {"comma_between_spaces", "\x81\x40,\x81\x40", ","},
       }) {
    for (const std::size_t lines : {std::size_t{2}, std::size_t{8}, std::size_t{9}}) {
      for (const std::size_t filler : {std::size_t{0}, std::size_t{58}, std::size_t{70}}) {
        // The first line is as long as filler makes it, the others short;
        // the last has no bar after the piece, which then runs to its end.
        std::string source = "\x84\xA1\r\n";
        std::string first_cell, second_cell = std::string(filler, 'y');
        for (std::size_t i = 0; i < lines; ++i) {
          const bool last = i + 1 == lines;
          source += "\x84\xA0" + c.piece + "\x84\xA0" + (i == 0 ? std::string(filler, 'y') : "z");
          source += last ? "\r\n" : "\x84\xA0\r\n";
          first_cell += c.kept;
          if (i != 0) second_cell += "z";
        }
        source += "\x84\xA4\r\n";
        const auto converted = convert(source, Encoding::cp932);
        EXPECT_EQ(converted.csv, quoted(first_cell) + "," + second_cell + "\r\n")
            << c.name << ", " << lines << " lines, filler " << filler;
      }
    }
  }
}

TEST(RowAssembler, WritesARowOfOneLineOfAnyLengthWithItsQuotesDoubled) {
  // Cells of every length up to past two blocks, with quotes, commas and
  // spaces anywhere, against the record written out by hand.
  for (const Encoding encoding : {Encoding::cp932, Encoding::utf8}) {
    for (std::size_t length = 0; length <= 130; ++length) {
      std::string text;
      for (std::size_t i = 0; i < length; ++i) text += "ab\"c, d"[i % 7];
      std::string cell = text;
      while (!cell.empty() && cell.back() == ' ') cell.pop_back();
      while (!cell.empty() && cell.front() == ' ') cell.erase(0, 1);
      std::string record;
      if (cell.find_first_of(",\"") != std::string::npos) {
        record = "\"";
        for (const char c : cell) record += c == '"' ? std::string("\"\"") : std::string(1, c);
        record += "\"";
      } else {
        record = cell;
      }
      const std::string source = "┌─┐\r\n│ " + text + " │\"│\r\n└─┘\r\n";
      const auto converted = convert(encode(encoding, source), encoding);
      EXPECT_EQ(decode(encoding, converted.csv), record + ",\"\"\"\"\r\n")
          << testing::name_of(encoding) << " " << length;
    }
  }
}

TEST(RowAssembler, KeepsKanjiWhoseTrailByteLooksLikeABackslashOrBar) {
  // 表 0x95 0x5C, ソ 0x83 0x5C, 能 0x94 0x5C; 0x7C after a lead byte is no '|'.
  const std::string source =
      "\x84\xA1\r\n"
      "\x84\xA0\x95\x5C\x83\x5C\x84\xA0\x94\x5C\x88\x7C\x84\xA0\r\n"
      "\x84\xA4\r\n";
  const auto converted = convert(source, Encoding::cp932);
  EXPECT_EQ(converted.csv, "\x95\x5C\x83\x5C,\x94\x5C\x88\x7C\r\n");
}

TEST(RowAssembler, FindsNoBarInsideAnotherCharacter) {
  // 0x84 0xA0 straddling two characters (0x88 0x84, then 0xA0) is no bar; a
  // lead byte before a line end stands alone and passes through unchanged.
  const std::string source =
      "\x84\xA1\r\n"
      "\x84\xA0\x88\x84\xA0\x84\xA0x\x84\xA0\x81\r\n"
      "\x84\xA4\r\n";
  const auto converted = convert(source, Encoding::cp932);
  EXPECT_EQ(converted.csv, "\x88\x84\xA0,x\r\n");
}

}  // namespace
}  // namespace vemaru
