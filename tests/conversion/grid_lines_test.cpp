// The kinds of line of the grid reading, with their marks (display columns of
// junctions or bars) and the text of their pieces.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "conversion_test_support.h"
#include "grid/lines.h"

namespace vemaru::detail {
namespace {

struct LineCase {
  const char* name;
  std::string line;  // UTF-8
  GridLineKind kind;
  std::vector<std::uint32_t> marks;  // in UTF-8
  std::vector<std::string> pieces;   // content: the text of each piece; a rule: of its names
  bool top = false;
  bool bottom = false;
  std::vector<bool> rules = {};  // content: which pieces are rules across their cells, if given
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

using K = GridLineKind;

const std::vector<LineCase> kLines = {
    {"light_top", "┌──┬──┐", K::rule, {0, 3, 6}, {}, true, false},
    {"heavy_headed_middle", "┡━━╇━━┩", K::rule, {0, 3, 6}, {}},
    {"rounded_bottom", "╰──┴──╯", K::rule, {0, 3, 6}, {}, false, true},
    {"double_middle_indented", "  ╠══╬══╣", K::rule, {2, 5, 8}, {}},
    {"a_rule_with_a_gap", "│  ├──┤", K::rule, {0, 3, 6}, {}},
    {"ascii_grid", "+----+=====+", K::rule, {0, 5, 11}, {}},
    {"markdown_rule", "|:---|---:|", K::rule, {0, 5, 10}, {}},
    {"psql_rule", "----+----", K::rule, {4}, {}},
    {"tildes_rule", "+~~~+~~~+", K::rule, {0, 4, 8}, {}},
    {"dots_pad_a_rule", "....+---+....", K::rule, {4, 8}, {}},
    {"dots_alone_are_prose", "........", K::prose, {}, {}},
    {"dots_and_bars_without_dashes_are_content", "|...|", K::content, {0, 4}, {"", "...", ""}},
    {"dashes_alone_are_prose", "-----", K::prose, {}, {}},
    {"ascii_names_between_junctions",
     "+-name-+--designed_by---+invented_year+",
     K::rule,
     {0, 7, 24, 38},
     {"name", "designed_by", "invented_year"}},
    {"ascii_names_with_spaces_inside", "+-a b-+--c--+", K::rule, {0, 6, 12}, {"a b", "c"}},
    {"ascii_names_padded_by_spaces_are_prose", "+- a -+--b--+", K::prose, {}, {}},
    {"pluses_between_words_are_prose", "+a+b+", K::prose, {}, {}},
    {"one_ascii_name_between_two_pluses_is_prose", "+--- Title ---+", K::prose, {}, {}},
    {"box_names_between_junctions", "┌─x─┬────y─┐", K::rule, {0, 4, 11}, {"x", "y"}, true},
    {"horizontals_alone_are_prose", "──────", K::prose, {}, {}},
    {"pluses_without_dashes_are_prose", "+++ b/file", K::prose, {}, {}},
    {"a_rule_going_on_with_text_is_a_branch", "├──┼── x", K::prose, {}, {}},
    {"framed_cells", "│ a │ bc │", K::content, {0, 4, 9}, {"", "a", "bc", ""}},
    {"wide_text_counts_two", "│表│b│", K::content, {0, 3, 5}, {"", "表", "b", ""}},
    {"tabs_between_bars_reach_the_next_stop",
     "│\ta\t│b│",
     K::content,
     {0, 16, 18},
     {"", "a", "b", ""}},
    {"bars_of_any_weight_and_dash", "┃ a ║ b ┆", K::content, {0, 4, 8}, {"", "a", "b", ""}},
    // Text after a dot and a lone - are cells; a line of dots and dashes alone is a rule.
    {"text_after_a_dot_is_text", "| .a | - |", K::content, {0, 5, 9}, {"", ".a", "-", ""}},
    {"text_after_a_dot_is_text_with_open_sides", " .5 | - ", K::content, {4}, {".5", "-"}},
    {"text_after_a_dot_is_text_after_a_comment_mark",
     "# | .gitignore | - |",
     K::content,
     {2, 15, 19},
     {"", ".gitignore", "-", ""}},
    {"dots_and_a_lone_dash_are_a_rule", "|...|-|", K::rule, {0, 4, 6}, {}},
    {"open_sides", " id | name ", K::content, {4}, {"id", "name"}},
    {"tabs_reach_the_next_stop", "|\ta\t|b|", K::content, {0, 16, 18}, {"", "a", "b", ""}},
    {"escapes_take_no_room",
     "│\x1B[1ma\x1B[0m│\x1B]8;;x\x1B\\b\x1B]8;;\x1B\\│",
     K::content,
     {0, 2, 4},
     {"", "a", "b", ""}},
    {"ideographic_spaces_trim",
     "│\xE3\x80\x80"
     "a b\xE3\x80\x80│",
     K::content,
     {0, 8},
     {"", "a b", ""}},
    {"a_rule_drawn_in_a_cell_holds_nothing",
     "│ Item ├──┬──┤",
     K::content,
     {0, 7, 10, 13},
     {"", "Item", "", "", ""},
     false,
     false,
     {false, false, true, true, false}},
    {"a_rule_joined_to_the_bar_after_it",
     "│ a │──┤",
     K::content,
     {0, 4, 7},
     {"", "a", "", ""},
     false,
     false,
     {false, false, true, false}},
    {"a_dash_between_plain_bars_is_no_rule",
     "│ a │ ─ │",
     K::content,
     {0, 4, 8},
     {"", "a", "", ""},
     false,
     false,
     {false, false, false, false}},
    {"a_diagonal_in_a_cell_is_no_rule",
     "│ a ├ ╱ │",
     K::content,
     {0, 4, 8},
     {"", "a", "", ""},
     false,
     false,
     {false, false, false, false}},
    {"box_characters_after_text_are_text", "│ a ─ b │", K::content, {0, 8}, {"", "a ─ b", ""}},
    {"pipes_in_a_box_line_are_text", "│ a | b │", K::content, {0, 8}, {"", "a | b", ""}},
    {"full_width_bars_in_a_box_line_are_text",
     "│ a ｜ b │",
     K::content,
     {0, 9},
     {"", "a ｜ b", ""}},
    {"a_branch_of_a_tree_is_prose", "│   ├── src", K::prose, {}, {}},
    {"a_last_branch_is_prose", "└── README.md", K::prose, {}, {}},
    {"a_deep_branch_is_prose", "    │   │   └── x", K::prose, {}, {}},
    {"a_branch_in_a_framed_cell_is_its_text",
     "│ b │ ├─x │",
     K::content,
     {0, 4, 10},
     {"", "b", "├─x", ""}},
    {"a_branch_after_text_is_text", "│ b │ ├─x", K::content, {0, 4}, {"", "b", "├─x"}},
    {"a_branch_after_text_in_its_cell_joins_it", "│ b├─x │", K::content, {0, 7}, {"", "b├─x", ""}},
    {"branches_in_a_row_are_each_text",
     "│ ├─a │ └─b │",
     K::content,
     {0, 6, 12},
     {"", "├─a", "└─b", ""}},
    {"a_branch_apart_from_its_bar_keeps_the_bar",
     "│ b │ ─x │",
     K::content,
     {0, 4, 9},
     {"", "b", "─x", ""}},
    {"a_branch_apart_from_a_tee_keeps_the_tee",
     "│ b ├ ─x │",
     K::content,
     {0, 4, 9},
     {"", "b", "─x", ""}},
    {"a_branch_before_every_bar_is_text", "──x │ y │", K::content, {4, 8}, {"──x", "y", ""}},
    {"a_bar_alone_is_content", "│", K::content, {0}, {"", ""}},
    // Comment and quote marks before a table count as spaces.
    {"a_rule_in_a_line_comment", "//  ├──┼──┤", K::rule, {4, 7, 10}, {}},
    {"a_rule_in_a_block_comment", " *  ──┬──", K::rule, {6}, {}, true, false},
    {"a_rule_after_a_semicolon", ";┌──┐", K::rule, {1, 4}, {}, true, false},
    {"a_row_in_a_sql_comment", "-- | 1 | a |", K::content, {3, 7, 11}, {"", "1", "a", ""}},
    {"a_row_in_a_quote", "> | a |", K::content, {2, 6}, {"", "a", ""}},
    {"a_psql_rule_keeps_its_dashes", "---+---", K::rule, {3}, {}},
    {"a_hash_before_text_is_text", "#x | y", K::content, {3}, {"#x", "y"}},
    {"a_tab_before_a_comment_mark_reaches_the_next_stop",
     "\t# | a |",
     K::content,
     {10, 14},
     {"", "a", ""}},
    {"a_row_in_an_inner_doc_comment", "//! | a |", K::content, {4, 8}, {"", "a", ""}},
    {"a_row_in_a_member_doc_comment", "///< | a |", K::content, {5, 9}, {"", "a", ""}},
    {"a_row_in_a_roxygen_comment", "#' | a |", K::content, {3, 7}, {"", "a", ""}},
    {"a_row_in_a_sphinx_attribute_comment", "#: | a |", K::content, {3, 7}, {"", "a", ""}},
    {"a_row_in_a_haddock_comment", "--| | a |", K::content, {4, 8}, {"", "a", ""}},
    // A mark with no space after it, run into the table's first bar or junction.
    {"a_row_right_after_dashes", "--| a | b |", K::content, {2, 6, 10}, {"", "a", "b", ""}},
    {"a_delimiter_right_after_dashes", "--|---|---|", K::rule, {2, 6, 10}, {}},
    {"a_row_right_after_a_hash", "#| a |", K::content, {1, 5}, {"", "a", ""}},
    {"a_rule_right_after_a_hash", "#+---+---+", K::rule, {1, 5, 9}, {}},
    {"a_rule_right_after_a_slash_pair", "//+===+", K::rule, {2, 6}, {}},
    {"a_dashed_rule_keeps_its_first_junction", "--+---+", K::rule, {2, 6}, {}},
    {"a_plus_after_a_hash_before_text_is_text", "#+TITLE | a", K::content, {8}, {"#+TITLE", "a"}},
    {"a_row_behind_rem", "@REM | a |", K::content, {5, 9}, {"", "a", ""}},
    {"a_row_behind_lower_case_rem", "rem +---+", K::rule, {4, 8}, {}},
    {"a_row_behind_colons", ":: | a |", K::content, {3, 7}, {"", "a", ""}},
    {"a_word_starting_rem_is_text", "remark | a |", K::content, {7, 11}, {"remark", "a", ""}},
    {"a_rule_in_a_reply_to_a_reply", "> > +---+", K::rule, {4, 8}, {}},
    {"a_row_in_a_reply_quoted_thrice", "> >> | a |", K::content, {5, 9}, {"", "a", ""}},
    {"a_row_behind_two_hashes", "# # | a |", K::content, {4, 8}, {"", "a", ""}},
    {"a_quote_mark_before_text_stays_text", "> > x | a |", K::content, {6, 10}, {"x", "a", ""}},
    // The + or - of a diff's line right before a table's first character.
    {"an_added_row_of_a_diff", "+| a | b |", K::content, {1, 5, 9}, {"", "a", "b", ""}},
    {"a_removed_rule_of_a_diff", "-|---|---:|", K::rule, {1, 5, 10}, {}},
    {"an_added_spaced_rule_of_a_diff", "+| --- | ---: |", K::rule, {1, 7, 14}, {}},
    {"an_added_box_rule_of_a_diff", "+┌──┬──┐", K::rule, {1, 4, 7}, {}, true, false},
    {"an_added_ascii_rule_of_a_diff", "++---+---+", K::rule, {1, 5, 9}, {}},
    {"an_added_row_in_a_comment_of_a_diff", "+// | a |", K::content, {4, 8}, {"", "a", ""}},
    {"an_added_row_in_an_indented_block_comment_of_a_diff",
     "+   * | a |",
     K::content,
     {6, 10},
     {"", "a", ""}},
    {"an_added_star_before_text_stays_text", "+   *a | b", K::content, {7}, {"+   *a", "b"}},
    {"an_ascii_rule_at_column_0_keeps_its_plus", "+---+---+", K::rule, {0, 4, 8}, {}},
    {"an_added_line_of_prose_stays_prose", "+ a | b", K::content, {4}, {"+ a", "b"}},
    // A title in a border; a bar that stands alone is a junction outside the reach.
    {"a_title_in_a_top_border", "┌─ Title ─┬──┐", K::rule, {0, 10, 13}, {}, true, false},
    {"text_beside_a_rule_is_content", "├──┤ note", K::content, {0, 3}, {"", "", "note"}},
    {"a_bar_alone_in_a_bottom_rule", "│ └──┘ │", K::rule, {0, 2, 5, 7}, {}, false, true},
    // Runs of one kind of character: each keeps where it starts and ends.
    {"bars_side_by_side_are_each_a_separator",
     "│││ a │",
     K::content,
     {0, 1, 2, 6},
     {"", "", "", "a", ""}},
    {"a_word_ends_at_its_last_letter",
     "| abcdef | x-y |",
     K::content,
     {0, 9, 15},
     {"", "abcdef", "x-y", ""}},
    {"an_escaped_bar_after_a_word_is_text",
     "| ab\\|cd | e |",
     K::content,
     {0, 9, 13},
     {"", "ab\\|cd", "e", ""}},
    {"spaces_and_a_tab_in_one_run", "|  \t a|b|", K::content, {0, 10, 12}, {"", "a", "b", ""}},
    {"long_lines_of_a_rule", "├────────┼──┤", K::rule, {0, 9, 12}, {}},
    {"a_junction_right_after_a_line_of_three", "┌───┬─┐", K::rule, {0, 4, 6}, {}, true, false},
    {"a_rule_of_runs_of_dashes_and_equals", "+---+===+--", K::rule, {0, 4, 8}, {}},
    // Rules with other corners and junctions than + and | alone.
    {"rounded_ascii_corners", ".-----.", K::rule, {0, 6}, {}},
    {"rounded_ascii_junctions", "'-----'---'", K::rule, {0, 6, 10}, {}},
    {"slashes_and_a_bar", "\\====|====/", K::rule, {0, 5, 10}, {}},
    {"symbols_at_corners_and_junctions", "✿~~~❀~~~~✿", K::rule, {0, 4, 9}, {}},
    {"emoji_take_two_columns", "  🌱~~~~🌱", K::rule, {2, 8}, {}},
    {"a_corner_rule_in_a_comment", "// .---.", K::rule, {3, 7}, {}},
    {"runs_of_two_are_prose", ".--.--.", K::prose, {}, {}},
    {"a_space_in_a_corner_rule_is_prose", ".--- ---.", K::prose, {}, {}},
    {"letters_are_no_corners", "a---b", K::prose, {}, {}},
    {"brackets_are_no_corners", "[-----]", K::prose, {}, {}},
    {"two_dots_are_no_corner", "..-----..", K::prose, {}, {}},
    {"a_run_of_two_kinds_of_dash_is_prose", ".---===.", K::prose, {}, {}},
    {"an_open_end_is_prose", ".-----", K::prose, {}, {}},
    // tabled's dots style: : for bars, rules of . between :.
    {"a_rule_of_dots_and_colons", ":....:.....:", K::rule, {0, 5, 11}, {}},
    {"a_row_of_colons", "  : a : bc :", K::content, {2, 6, 11}, {"", "a", "bc", ""}},
    {"short_dots_between_colons_are_text", ":..:..:", K::content, {0, 3, 6}, {"", "..", "..", ""}},
    {"colons_side_by_side_are_no_rule",
     ":...::...:",
     K::content,
     {0, 4, 5, 9},
     {"", "...", "", "...", ""}},
    {"a_bar_makes_a_colon_line_a_pipe_row", ": a | b :", K::content, {4}, {": a", "b :"}},
    {"a_colon_in_prose_is_prose", "Note: see below:", K::prose, {}, {}},
    {"a_field_without_a_last_colon_is_prose", ":param name: the language", K::prose, {}, {}},
    // Rules inside string literals: the quotes and what follows count as spaces.
    {"a_rule_in_quotes", "    \"+--+---+\",", K::rule, {5, 8, 12}, {}},
    {"a_rule_in_quotes_with_a_line_end", "\"├──┤\\n\" +", K::rule, {1, 4}, {}},
    {"a_rule_in_quotes_with_a_cr_lf", "\"+--+\\r\\n\");", K::rule, {1, 4}, {}},
    {"an_escaped_quote_ends_no_literal", "\"+--+\\\"", K::prose, {}, {}},
    {"dashes_in_quotes_are_prose", "\"-----\"", K::prose, {}, {}},
    {"a_row_in_quotes_keeps_them_outside", "\"| a |\",", K::content, {1, 5}, {"\"", "a", "\","}},
    // In ASCII style +---+ after a space or a bar is a rule across cells.
    {"an_ascii_rule_drawn_in_a_cell",
     "| a | b +---+--+",
     K::content,
     {0, 4, 8, 12, 15},
     {"", "a", "b", "", "", ""},
     false,
     false,
     {false, false, false, true, true, false}},
    {"an_ascii_rule_drawn_at_the_left",
     "+--+ a |",
     K::content,
     {0, 3, 7},
     {"", "", "a", ""},
     false,
     false,
     {false, true, false, false}},
    {"an_ascii_rule_with_a_note_after_it_is_prose", "+---+---+ note", K::prose, {}, {}},
    {"pluses_and_a_dash_in_text_are_text",
     "| a +-+ b | c+--+ |",
     K::content,
     {0, 10, 18},
     {"", "a +-+ b", "c+--+", ""}},
    {"an_ascii_rule_before_text_is_text", "| +--+x |", K::content, {0, 8}, {"", "+--+x", ""}},
    {"prose", "本文です。", K::prose, {}, {}},
    {"blank", "   ", K::prose, {}, {}},
};

class grid_line : public ::testing::TestWithParam<LineCase> {};

TEST_P(grid_line, IsOfItsKindWithItsMarksAndPieces) {
  const LineCase& c = GetParam();
  GridLineScratch scratch;
  GridLine line;
  classify_grid_line(Encoding::utf8, c.line, scratch, line);
  EXPECT_EQ(line.kind, c.kind);
  EXPECT_EQ(line.marks, c.marks);
  EXPECT_EQ(line.top, c.top);
  EXPECT_EQ(line.bottom, c.bottom);
  std::vector<std::string> pieces;
  for (const GridPiece& piece : line.pieces)
    pieces.emplace_back(line.text.substr(piece.begin, piece.end - piece.begin));
  if (c.kind == K::content) {
    EXPECT_EQ(pieces, c.pieces);
  }
  if (c.kind == K::rule && !c.pieces.empty()) {
    // A rule's pieces are the texts in its border.
    std::vector<std::string> names;
    for (const GridPiece& name : line.names)
      names.emplace_back(line.text.substr(name.begin, name.end - name.begin));
    EXPECT_EQ(names, c.pieces);
  }
  if (!c.rules.empty()) {
    std::vector<bool> rules;
    for (const GridPiece& piece : line.pieces) rules.push_back(piece.rule);
    EXPECT_EQ(rules, c.rules);
  }
}

// The threads cut the source only at lines that is_plain_prose() tells, so
// it may tell none that is a table's.
TEST_P(grid_line, IsPlainProseOnlyWhenProse) {
  const LineCase& c = GetParam();
  if (c.kind != K::prose) {
    EXPECT_FALSE(is_plain_prose(Encoding::utf8, c.line));
  }
}

INSTANTIATE_TEST_SUITE_P(lines, grid_line, ::testing::ValuesIn(kLines),
                         [](const ::testing::TestParamInfo<LineCase>& row) {
                           return std::string(row.param.name);
                         });

// The full-width forms ＋ － ＝ ｜ are + - = | two columns wide in ASCII style, in
// either encoding (where they and everything else in these lines take the same
// columns), alone or mixed with ASCII.
const std::vector<LineCase> kFullWidthLines = {
    {"a_rule", "＋－－＋－－－＋", K::rule, {0, 6, 14}, {}},
    {"a_heading_rule", "＋＝＝＝＋＝＝＋", K::rule, {0, 8, 14}, {}},
    {"an_open_rule", "－－－＋－－－－", K::rule, {6}, {}},
    {"bars_padded_with_ideographic_spaces",
     "｜　名前　｜ab｜",
     K::content,
     {0, 10, 14},
     {"", "名前", "ab", ""}},
    {"ascii_junctions_and_full_width_lines", "+－－+－+", K::rule, {0, 5, 8}, {}},
    {"full_width_junctions_and_ascii_lines", "＋---＋", K::rule, {0, 5}, {}},
    {"a_line_of_both_dash_forms_is_one_run", "+--－－+", K::rule, {0, 7}, {}},
    {"a_rule_across_a_cell_of_both_dash_forms",
     "｜ a +--－－+",
     K::content,
     {0, 5, 12},
     {"", "a", "", ""},
     false,
     false,
     {false, false, true, false}},
    {"a_rule_across_a_cell",
     "｜ a ＋－－＋",
     K::content,
     {0, 5, 11},
     {"", "a", "", ""},
     false,
     false,
     {false, false, true, false}},
    {"one_dash_between_pluses_is_text",
     "｜ a ＋－＋ ｜",
     K::content,
     {0, 12},
     {"", "a ＋－＋", ""}},
    {"a_row_after_a_comment_mark", "# ｜ a ｜ b", K::content, {2, 7}, {"", "a", "b"}},
    {"a_pipe_row_with_a_full_width_bar", "| a ｜ b |", K::content, {0, 4, 9}, {"", "a", "b", ""}},
    {"two_full_width_dashes_between_corners", "＊－－＊－－＊", K::rule, {0, 6, 12}, {}},
    {"one_full_width_dash_between_corners_is_prose", "＊－＊", K::prose, {}, {}},
    {"full_width_plus_and_bar_are_corners", "〒－－－＋－－－｜", K::rule, {0, 8, 16}, {}},
    // Japanese prose: ｜ opens a reading in ruby notation, － and ＝ are dashes.
    {"dashes_alone_are_prose", "－－－－－－", K::prose, {}, {}},
    {"equals_alone_are_prose", "＝＝＝＝＝＝", K::prose, {}, {}},
    {"a_dash_between_words_is_prose", "東京－－大阪へ", K::prose, {}, {}},
    {"a_plus_between_words_is_prose", "Ａ＋Ｂ＝Ｃ", K::prose, {}, {}},
    {"ruby_is_a_line_of_one_bar", "｜漢字《かんじ》", K::content, {0}, {"", "漢字《かんじ》"}},
};

class fullwidth_line : public ::testing::TestWithParam<LineCase> {};

TEST_P(fullwidth_line, IsOfItsKindWithItsMarksAndPiecesInBothEncodings) {
  const LineCase& c = GetParam();
  for (const Encoding encoding : {Encoding::utf8, Encoding::cp932}) {
    SCOPED_TRACE(encoding == Encoding::utf8 ? "utf-8" : "cp932");
    const std::string bytes = testing::encode(encoding, c.line);
    GridLineScratch scratch;
    GridLine line;
    classify_grid_line(encoding, bytes, scratch, line);
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.marks, c.marks);
    std::vector<std::string> pieces;
    std::vector<bool> rules;
    for (const GridPiece& piece : line.pieces) {
      pieces.push_back(
          testing::decode(encoding, line.text.substr(piece.begin, piece.end - piece.begin)));
      rules.push_back(piece.rule);
    }
    if (c.kind == K::content) {
      EXPECT_EQ(pieces, c.pieces);
    }
    if (!c.rules.empty()) {
      EXPECT_EQ(rules, c.rules);
    }
    // The threads may cut the source at no line of a table.
    if (c.kind != K::prose) {
      EXPECT_FALSE(is_plain_prose(encoding, bytes));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(lines, fullwidth_line, ::testing::ValuesIn(kFullWidthLines),
                         [](const ::testing::TestParamInfo<LineCase>& row) {
                           return std::string(row.param.name);
                         });

// Tells every field of two readings of a line, its text by its bytes.
void expect_same_reading(const GridLine& a, const GridLine& b) {
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(std::tie(a.top, a.bottom, a.tree, a.unicode, a.pipe, a.colons),
            std::tie(b.top, b.bottom, b.tree, b.unicode, b.pipe, b.colons));
  EXPECT_EQ(a.text, b.text);
  EXPECT_EQ(a.marks, b.marks);
  EXPECT_EQ(a.other_marks, b.other_marks);
  EXPECT_EQ(std::tie(a.reach_first, a.reach_last, a.other_reach_first, a.other_reach_last),
            std::tie(b.reach_first, b.reach_last, b.other_reach_first, b.other_reach_last));
  EXPECT_EQ(std::tie(a.outer_left, a.outer_right, a.other_outer_left, a.other_outer_right),
            std::tie(b.outer_left, b.outer_right, b.other_outer_left, b.other_outer_right));
  EXPECT_EQ(std::tie(a.split_left, a.split_right, a.other_split_left, a.other_split_right),
            std::tie(b.split_left, b.split_right, b.other_split_left, b.other_split_right));
  EXPECT_EQ(a.pieces.size(), b.pieces.size());
}

// A table repeats its rules: a rule read again, from other bytes alike, after
// other lines or in the other encoding, reads as it did the first time.
TEST(grid_line, ReadsARuleAgainAsItReadItFirst) {
  GridLineScratch scratch;
  for (const LineCase& c : kLines) {
    if (c.kind != K::rule) continue;
    SCOPED_TRACE(c.name);
    GridLine first;
    classify_grid_line(Encoding::utf8, c.line, scratch, first);
    GridLine line;
    classify_grid_line(Encoding::utf8, "| a | b |", scratch, line);
    const std::string again = c.line;  // the same bytes elsewhere
    classify_grid_line(Encoding::utf8, again, scratch, line);
    expect_same_reading(line, first);
    EXPECT_EQ(line.text.data(), again.data());
  }
  // The same bytes read in the other encoding are another line.
  const std::string bytes = "┌──┬──┐";
  GridLine cp932;
  classify_grid_line(Encoding::cp932, bytes, scratch, cp932);
  GridLine line;
  classify_grid_line(Encoding::utf8, bytes, scratch, line);
  ASSERT_EQ(line.kind, K::rule);
  classify_grid_line(Encoding::cp932, bytes, scratch, line);
  expect_same_reading(line, cp932);
  // A rule with escape sequences reads from its text without them.
  classify_grid_line(Encoding::utf8, "+---+---+", scratch, line);
  classify_grid_line(Encoding::utf8, "+---+\x1B[1m--\x1B[0m-+", scratch, line);
  EXPECT_EQ(line.kind, K::rule);
  EXPECT_EQ(line.marks, (std::vector<std::uint32_t>{0, 4, 8}));
  EXPECT_EQ(line.text, "+---+---+");
}

// In code page 932 every double-byte character, box-drawing ones too, takes
// two columns, and a trail byte 0x7C is half of a character, not a bar.
TEST(grid_line, CountsDoubleByteCharactersTwoInCodePage932) {
  GridLineScratch scratch;
  GridLine line;
  classify_grid_line(Encoding::cp932, testing::encode(Encoding::cp932, "┌──┬─┐"), scratch, line);
  EXPECT_EQ(line.kind, K::rule);
  EXPECT_EQ(line.marks, (std::vector<std::uint32_t>{0, 6, 10}));
  classify_grid_line(Encoding::cp932, testing::encode(Encoding::cp932, "│ポ|ｱ│"), scratch,
                     line);  // ポ is 83 7C
  EXPECT_EQ(line.kind, K::content);
  EXPECT_EQ(line.marks, (std::vector<std::uint32_t>{0, 6}));
}

// Every position comes in both widths of East Asian ambiguous characters:
// box-drawing characters, ※ and ○ take one column or two, kana always two.
TEST(grid_line, KeepsThePositionsOfBothWidths) {
  GridLineScratch scratch;
  GridLine line;
  classify_grid_line(Encoding::utf8, "│※│あ│○│", scratch, line);
  EXPECT_EQ(line.marks, (std::vector<std::uint32_t>{0, 2, 5, 7}));
  EXPECT_EQ(line.other_marks, (std::vector<std::uint32_t>{0, 4, 8, 12}));
  classify_grid_line(Encoding::cp932, testing::encode(Encoding::cp932, "│※│あ│○│"), scratch, line);
  EXPECT_EQ(line.marks, (std::vector<std::uint32_t>{0, 4, 8, 12}));
  EXPECT_EQ(line.other_marks, (std::vector<std::uint32_t>{0, 2, 5, 7}));
  classify_grid_line(Encoding::utf8, "│ ┌─┐ │", scratch, line);
  EXPECT_EQ(line.kind, K::rule);
  EXPECT_EQ(line.reach_first, 2u);
  EXPECT_EQ(line.reach_last, 4u);
  EXPECT_EQ(line.outer_left, 0u);
  EXPECT_EQ(line.outer_right, 6u);
  EXPECT_EQ(line.other_outer_right, 10u);
  // A rule's reach ends at the last character of its last run.
  classify_grid_line(Encoding::utf8, "  ┌─────┐   ────", scratch, line);
  EXPECT_EQ(line.kind, K::rule);
  EXPECT_EQ(line.reach_last, 15u);
  EXPECT_EQ(line.other_reach_last, 25u);
  EXPECT_EQ(line.split_left, 8u);
  EXPECT_EQ(line.split_right, 12u);
  classify_grid_line(Encoding::utf8, "+---+===+--", scratch, line);
  EXPECT_EQ(line.kind, K::rule);
  EXPECT_EQ(line.reach_last, 10u);
  // In ASCII style a | stands alone in a rule drawn with +, not in Markdown's.
  classify_grid_line(Encoding::utf8, "+---+   |   |", scratch, line);
  EXPECT_EQ(line.kind, K::rule);
  EXPECT_EQ(line.reach_last, 4u);
  EXPECT_EQ(line.outer_right, 8u);
  classify_grid_line(Encoding::utf8, "| --- | --- |", scratch, line);
  EXPECT_EQ(line.kind, K::rule);
  EXPECT_EQ(line.reach_first, 0u);
  EXPECT_EQ(line.reach_last, 12u);
  EXPECT_EQ(line.outer_left, kNoColumn);
}

}  // namespace
}  // namespace vemaru::detail
