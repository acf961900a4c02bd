// Why a row could not be written, and how a conversion stops on it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "vemaru/conversion.h"

namespace vemaru::detail {

// Why a row could not be written.
struct RowFailure {
  Failure failure = Failure::none;
  std::uint64_t line = 0;  // the source line of the offending content, or 0 for the row as a whole
  std::string detail;
};

// Ends a conversion on a failure at a physical line.
inline void stop(Result& result, Failure failure, std::uint64_t line, std::string detail) {
  result.failure = failure;
  result.line = line;
  result.detail = std::move(detail);
}

// Ends a conversion on a row's failure; a failure of the row as a whole is at line.
inline void stop(Result& result, RowFailure failure, std::uint64_t line) {
  stop(result, failure.failure, failure.line != 0 ? failure.line : line, std::move(failure.detail));
}

}  // namespace vemaru::detail
