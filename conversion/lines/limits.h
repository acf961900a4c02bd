// The limits of positions and counts in a row.
#pragma once

#include <cstdint>

namespace vemaru::detail {

// Character positions and counts are 16-bit: a bar may sit at most at 32,766,
// a virtual bar at most at 32,767, and a row holds at most 32,766 lines.
inline constexpr std::int32_t kMaxBarPosition = 32766;
inline constexpr std::int32_t kMaxVirtualBarPosition = 32767;
inline constexpr std::int32_t kMaxRowLines = 32766;

}  // namespace vemaru::detail
