// The one way vemaru-csv runs work on threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace vemaru::cli {

// Runs task(0) ... task(count - 1) on up to threads threads, the calling
// thread among them, in blocks of 64: for many small tasks, such as the
// system calls that look at a batch's names.
void for_each_on(unsigned threads, std::size_t count, const std::function<void(std::size_t)>& task);

// Runs task(0) ... task(count - 1) on threads threads, one item at a time
// each, and on the calling thread done(i) for each item in the order of i as
// soon as it and those before it are done; tick() is called on the calling
// thread every interval while it waits.
void run_in_order(unsigned threads, std::size_t count, const std::function<void(std::size_t)>& task,
                  const std::function<void(std::size_t)>& done, const std::function<void()>& tick,
                  std::chrono::milliseconds interval);

}  // namespace vemaru::cli
