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

}  // namespace vemaru
