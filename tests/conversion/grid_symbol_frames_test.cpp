// Frames drawn in other punctuation: which runs of lines show one, and the
// lines in + - | that the reading gets of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grid/symbol_frames.h"

namespace vemaru::detail {
namespace {

struct FrameCase {
  const char* name;
  std::vector<std::string> lines;
  std::vector<std::string> read;  // what the reading gets, in order
  Encoding encoding = Encoding::utf8;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

// Feeds lines through a SymbolFrames as the grid reader does and returns the
// lines passed on, each with its number checked to be in order.
std::vector<std::string> read_through(const FrameCase& c) {
  SymbolFrames frames(c.encoding);
  std::vector<SymbolFrames::Out> out;
  std::vector<std::string> read;
  std::uint64_t last = 0;
  auto take = [&](const std::vector<SymbolFrames::Out>& lines) {
    for (const SymbolFrames::Out& line : lines) {
      EXPECT_EQ(line.number, last + 1) << c.name;
      last = line.number;
      read.emplace_back(line.bytes);
    }
  };
  for (std::size_t i = 0; i < c.lines.size(); ++i) {
    const bool taken = frames.take(c.lines[i], i + 1, out);
    take(out);
    if (!taken) take({{c.lines[i], i + 1}});
  }
  frames.finish(out);
  take(out);
  return read;
}

const std::vector<FrameCase> kFrames = {
    {"RulesOfTildesBetweenAtsAndLinesOfBangs",
     {"@~~~~@~~~~~~@", "! ID ! Name !", "@~~~~@~~~~~~@", "! 1  ! a!b  !", "@~~~~@~~~~~~@"},
     {"+----+------+", "| ID | Name |", "+----+------+", "| 1  | a!b  |", "+----+------+"}},
    {"CornersOfTheirOwnAndAFillOfEquals",
     {"  &===@===^", "  ! a ! b !", "  %===*===$", "  ! 1 ! 2 !", "  )===#===("},
     {"  +===+===+", "  | a | b |", "  +===+===+", "  | 1 | 2 |", "  +===+===+"}},
    {"AFrameOfOneCharacterWithColumnsSetApart",
     {"+++++++++++", "+ a    b  +", "+---------+", "+ 1    22 +", "+ 3    4  +", "+++++++++++"},
     {"+---------+", "| a    b  |", "+---------+", "| 1    22 |", "| 3    4  |", "+---------+"}},
    // The bars inside a frame may be a character of their own, the same on
    // every line; a | in a cell's text is no frame then.
    {"InnerBarsOfTheirOwnBetweenBarsAtTheEnds",
     {"*---.----*", "| a : bb |", "+---:----+", "| 1 : 2  |", "*---'----*"},
     {"+---+----+", "| a | bb |", "+---+----+", "| 1 | 2  |", "+---+----+"}},
    {"InnerBarsThatDifferFromLineToLineAreNoFrame",
     {"*---.----*", "| a : bb |", "| 1 ! 2  |", "*---.----*"},
     {"*---.----*", "| a : bb |", "| 1 ! 2  |", "*---.----*"}},
    {"APipeInACellBetweenInnerBarsOfTheirOwnIsNoFrame",
     {"*---.----*", "| a : b| |", "*---.----*"},
     {"*---.----*", "| a : b| |", "*---.----*"}},
    // Bars of other scripts: each becomes a | and spaces as wide as it was.
    {"BarsOfAnotherScript",
     {"*---*---*", "\xE2\x80\xA1 a \xE2\x80\xA1 b \xE2\x80\xA1", "*---*---*"},
     {"+---+---+", "| a | b |", "+---+---+"}},
    {"BarsTwoColumnsWideInCodePage932",
     {"*----*----*",
      "\x81\xF5"
      "ab \x81\xF5"
      "cd \x81\xF5",
      "*----*----*"},
     {"+----+----+", "| ab | cd | ", "+----+----+"},
     Encoding::cp932},
    // Rules of one character alone: the bars that every line between them
    // shares are the columns, one line of them enough.
    {"BarsSharedByEveryLineBetweenRulesOfDots",
     {".............", ": a   : b   :", ".............",
      ": 1   : 22  :", ": 333 :     :", "............."},
     {"+-----+-----+", "| a   | b   |", "+-----+-----+", "| 1   | 22  |", "| 333 |     |",
      "+-----+-----+"}},
    {"BarsOnlySomeLinesShareAreText",
     {".........", ": a : b :", ": 1 2 3 :", "........."},
     {".........", ": a : b :", ": 1 2 3 :", "........."}},
    // tabled's dots style: a line of dots over lines closed by its own rule.
    {"ALineOfDotsOverTabledsDotsStylePassesAsItIs",
     {".........", ": a : b :", ":.......:"},
     {".........", ": a : b :", ":.......:"}},
    {"ABannerOfOneCellStaysAsItIs",
     {"************", "* Note:  a *", "* bcdefghi *", "************"},
     {"************", "* Note:  a *", "* bcdefghi *", "************"}},
    {"ABarOffTheJunctionsIsNoFrame",
     {"@~~~@~~~@", "! a  !b !", "@~~~@~~~@"},
     {"@~~~@~~~@", "! a  !b !", "@~~~@~~~@"}},
    {"RulesWithOtherJunctionsAreNoFrame",
     {"@~~~@~~~@", "! a ! b !", "@~~~~~~~@"},
     {"@~~~@~~~@", "! a ! b !", "@~~~~~~~@"}},
    {"ABarOfTheReadingsOwnInACellIsNoFrame",
     {"@~~~@~~~@", "! a ! | !", "@~~~@~~~@"},
     {"@~~~@~~~@", "! a ! | !", "@~~~@~~~@"}},
    {"TwoRulesWithNothingBetweenAreNoFrame",
     {"*~~~*", "*~~~*", "! a !"},
     {"*~~~*", "*~~~*", "! a !"}},
    // The frame ends at the first line out of it, which passes as it is, and
    // a rule of its own starts the next.
    {"AFrameEndsAtALineOutOfIt",
     {"@~~@~~@", "! a! b!", "@~~@~~@", "! c! d!", "text", "#--#--#", "$ 1$ 2$", "#--#--#"},
     {"+--+--+", "| a| b|", "+--+--+", "| c| d|", "text", "+--+--+", "| 1| 2|", "+--+--+"}},
    // A rule of + corners and runs of - is the reading's own only when every
    // junction is a + as well.
    {"APlusCorneredRuleWithJunctionsOfItsOwnStartsAFrame",
     {"+---*---+", "! a ! b !", "+---*---+", "! 1 ! 2 !", "+---*---+"},
     {"+---+---+", "| a | b |", "+---+---+", "| 1 | 2 |", "+---+---+"}},
    {"RulesTheReadingKnowsPassAsTheyAre",
     {"+---+---+", "! a ! b !", "+---+---+", "|---|---|", "! a ! b !", "|---|---|", "",
      ":...:...:", "! a ! b !", ":...:...:"},
     {"+---+---+", "! a ! b !", "+---+---+", "|---|---|", "! a ! b !", "|---|---|", "",
      ":...:...:", "! a ! b !", ":...:...:"}},
    // In code page 932 a bar is a character of its own: 0x83 0x40 is one
    // character two columns wide whose second byte is an @.
    {"BarsAreCharactersOfTheirOwnInCodePage932",
     {"@~~~@~~~@", "@ \x83\x40@ \x83\x40@", "@~~~@~~~@"},
     {"+---+---+", "| \x83\x40| \x83\x40|", "+---+---+"},
     Encoding::cp932},
    {"TheSecondByteOfACharacterIsNoBarInCodePage932",
     {"@~~~@~~~@", "@ a\x83\x40 b @", "@~~~@~~~@"},
     {"@~~~@~~~@", "@ a\x83\x40 b @", "@~~~@~~~@"},
     Encoding::cp932},
    {"AWideCharacterAcrossAJunctionIsNoFrame",
     {"@~~~@~~~@", "! \xE8\xA1\xA8\xE8\xA1\xA8 !", "@~~~@~~~@"},
     {"@~~~@~~~@", "! \xE8\xA1\xA8\xE8\xA1\xA8 !", "@~~~@~~~@"}},
    // Held lines go on as they are when the source ends before the second rule.
    {"LinesHeldAtTheEndPassAsTheyAre", {"@~~~@", "! a !"}, {"@~~~@", "! a !"}},
};

class symbol_frames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(symbol_frames, PassesTheLinesOfAFrameInPlusDashAndBarAndOthersAsTheyAre) {
  EXPECT_EQ(read_through(GetParam()), GetParam().read);
}

INSTANTIATE_TEST_SUITE_P(lines, symbol_frames, ::testing::ValuesIn(kFrames),
                         [](const ::testing::TestParamInfo<FrameCase>& row) {
                           return std::string(row.param.name);
                         });

// A frame's first rule and the lines after it are held only so far: past
// that they pass as they are, each once, and the reading goes on.
TEST(symbol_frames, PassesLinesHeldTooLongAsTheyAre) {
  FrameCase c{"long", {"@~~~@~~~@"}, {}};
  for (int i = 0; i < 1000; ++i) c.lines.push_back("! a ! b !");
  c.lines.push_back("@~~~@~~~@");
  EXPECT_EQ(read_through(c), c.lines);
}

}  // namespace
}  // namespace vemaru::detail
