#include "progress.h"

#include <algorithm>
#include <cstdio>

#include "vemaru/process.h"

namespace vemaru::cli {

void Progress::draw() {
  if (!shown_) return;
  const double bytes = static_cast<double>(std::max<std::int64_t>(0, bytes_.load()));
  const std::size_t files = files_.load();
  double fraction = total_bytes_ > 0
                        ? bytes / static_cast<double>(total_bytes_)
                        : static_cast<double>(files) /
                              static_cast<double>(std::max<std::size_t>(1, total_files_));
  fraction = std::clamp(fraction, 0.0, 1.0);
  constexpr int kWidth = 30;
  const int filled = static_cast<int>(fraction * kWidth);
  std::string bar = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(kWidth - filled), ' ') + "]";
  char figures[128];
  std::snprintf(figures, sizeof figures, " %3d%%  %zu/%zu files  %.1f MB",
                static_cast<int>(fraction * 100), files, total_files_, bytes / 1e6);
  // A progress bar that cannot be drawn is not worth a message.
  (void)write_text(fd_, bar + figures + "\033[K");
  drawn_ = true;
}

void Progress::clear() {
  if (!drawn_) return;
  (void)write_text(fd_, "\r\033[K");
  drawn_ = false;
}

}  // namespace vemaru::cli
