// A progress bar on a terminal: bytes and files done of the whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace vemaru::cli {

class Progress {
 public:
  Progress(int fd, bool shown, std::uint64_t total_bytes, std::size_t total_files)
      : fd_(fd), shown_(shown), total_bytes_(total_bytes), total_files_(total_files) {}

  // Counted from any thread.
  void add_bytes(std::int64_t n) { bytes_.fetch_add(n, std::memory_order_relaxed); }
  void file_done() { files_.fetch_add(1, std::memory_order_relaxed); }

  // Redraws the bar; call from one thread only.
  void draw();
  // Removes the bar so that a message can be written in its place.
  void clear();

 private:
  int fd_;
  bool shown_;
  bool drawn_ = false;
  std::uint64_t total_bytes_;
  std::size_t total_files_;
  std::atomic<std::int64_t> bytes_{0};
  std::atomic<std::size_t> files_{0};
};

}  // namespace vemaru::cli
