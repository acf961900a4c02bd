// The words for each way a conversion can stop.
#include "vemaru/conversion.h"

namespace vemaru {

std::string describe(const Result& result) {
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
  }
  return "unknown failure";
}

namespace {

const char* name_of(Encoding encoding) { return encoding == Encoding::cp932 ? "code page 932" : "UTF-8"; }
const char* option_of(Encoding encoding) { return encoding == Encoding::cp932 ? "cp932" : "utf-8"; }

}  // namespace

std::string describe(const Warning& warning, Encoding encoding) {
  switch (warning.kind) {
    case Warning::Kind::row_not_closed: return "the table is not closed: its row from this line on is not written";
    case Warning::Kind::rows_dropped:
      return "a new table starts before this row is closed: its lines from this one on are not written";
    case Warning::Kind::invalid_bytes:
      return std::string("bytes that are no character of ") + name_of(encoding) +
             " are written into the CSV as they are";
    case Warning::Kind::no_table: {
      const std::string text = "no table was found";
      const std::uint64_t records = warning.other_encoding_records;
      if (records == 0) return text;
      const Encoding other = encoding == Encoding::cp932 ? Encoding::utf8 : Encoding::cp932;
      return text + " reading it as " + name_of(encoding) + "; read as " + name_of(other) + " it gives " +
             std::to_string(records) + (records == 1 ? " record" : " records") + " (try --from=" +
             option_of(other) + ")";
    }
  }
  return "unknown warning";
}

}  // namespace vemaru
