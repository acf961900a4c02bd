// The words for each way a conversion can stop, and for each warning, in
// English for the command line and in Japanese for the desktop program.
#include "vemaru/conversion.h"

namespace vemaru {
namespace {

const char* name_of(Encoding encoding) {
  return encoding == Encoding::cp932 ? "code page 932" : "UTF-8";
}
const char* option_of(Encoding encoding) { return encoding == Encoding::cp932 ? "cp932" : "utf-8"; }
const char* japanese_name_of(Encoding encoding) {
  return encoding == Encoding::cp932 ? "Shift_JIS" : "UTF-8";
}
Encoding other_than(Encoding encoding) {
  return encoding == Encoding::cp932 ? Encoding::utf8 : Encoding::cp932;
}

std::string japanese(const Result& result) {
  switch (result.failure) {
    case Failure::none:
      return "変換しました.";
    case Failure::too_few_bars:
      return "縦罫線が 2 本未満の行があります.";
    case Failure::too_many_lines:
      return "表の 1 行が 32,766 行を超えています.";
    case Failure::bar_out_of_range:
      return "縦罫線の位置が行の 32,766 文字目を超えています.";
    case Failure::unmappable:
      return "変換先の文字コードにない文字があります (" + result.detail + ").";
    case Failure::invalid_sequence:
      return "文字として読めないバイト列があります (" + result.detail + ").";
    case Failure::too_many_cells:
      return "表の列が多すぎます: 表の行のバイト数の 16 倍 (と 4,096) を超えるセルになります.";
  }
  return {};
}

std::string japanese(const Warning& warning, Encoding encoding) {
  switch (warning.kind) {
    case Warning::Kind::row_not_closed:
      return "表が閉じていないため, この行からの表の行は書き出していません.";
    case Warning::Kind::rows_dropped:
      return "表の行が閉じる前に次の表が始まるため, この行からの内容は書き出していません.";
    case Warning::Kind::invalid_bytes:
      return "文字として読めないバイト列を, そのまま書き出しました.";
    case Warning::Kind::replaced_bytes:
      return "文字として読めないバイト列を, U+FFFD として書き出しました.";
    case Warning::Kind::no_table: {
      std::string text = "表が見つかりません.";
      if (warning.other_encoding_records == 0) return text;
      return text + " " + japanese_name_of(other_than(encoding)) + " として読むと, 表の行が " +
             std::to_string(warning.other_encoding_records) + " 行あります.";
    }
    case Warning::Kind::table_not_read:
      return "この行から " + std::to_string(warning.last_line) +
             " 行目までは表ですが, 列を決める最初の 4 MiB からは表と分からないため, "
             "書き出していません.";
    case Warning::Kind::tree_line:
      return "ディレクトリツリーの行として読み飛ばしたこの行で, 前後の表が 2 つに分かれています.";
  }
  return {};
}

}  // namespace

std::string describe(const Result& result, Language language) {
  if (language == Language::japanese) return japanese(result);
  switch (result.failure) {
    case Failure::none:
      return "converted";
    case Failure::too_few_bars:
      return "a row has fewer than two vertical bars";
    case Failure::too_many_lines:
      return "a row has more than 32,766 lines";
    case Failure::bar_out_of_range:
      return "a vertical bar lies beyond character position 32,766 of its line";
    case Failure::unmappable:
      return "character " + result.detail + " has no form in the output encoding";
    case Failure::invalid_sequence:
      return "bytes " + result.detail + " are no character of the source encoding";
    case Failure::too_many_cells:
      return "a table has more columns than its rows fill: its records would hold more than 16 "
             "cells "
             "for each byte of its lines (and 4,096)";
  }
  return "unknown failure";
}

std::string describe(const Warning& warning, Encoding encoding, Language language) {
  if (language == Language::japanese) return japanese(warning, encoding);
  switch (warning.kind) {
    case Warning::Kind::row_not_closed:
      return "the table is not closed: its row from this line on is not written";
    case Warning::Kind::rows_dropped:
      return "a new table starts before this row is closed: its lines from this one on are not "
             "written";
    case Warning::Kind::invalid_bytes:
      return std::string("bytes that are no character of ") + name_of(encoding) +
             " are written into the CSV as they are";
    case Warning::Kind::replaced_bytes:
      return std::string("bytes that are no character of ") + name_of(encoding) +
             " are written as U+FFFD";
    case Warning::Kind::no_table: {
      const std::string text = "no table was found";
      const std::uint64_t records = warning.other_encoding_records;
      if (records == 0) return text;
      const Encoding other = other_than(encoding);
      return text + " reading it as " + name_of(encoding) + "; read as " + name_of(other) +
             " it gives " + std::to_string(records) + (records == 1 ? " record" : " records") +
             " (try --from=" + option_of(other) + ")";
    }
    case Warning::Kind::table_not_read:
      return "the lines from this one to line " + std::to_string(warning.last_line) +
             " make a table, but its first 4 MiB, from which its columns are learnt, do not: "
             "they are not written";
    case Warning::Kind::tree_line:
      return "this line reads as a directory tree's and is passed over, and the tables before and "
             "after it may be one that it cuts in two";
  }
  return "unknown warning";
}

}  // namespace vemaru
