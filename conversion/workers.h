// A fixed set of threads that run the tasks of one batch alongside the caller.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vemaru::detail {

class Workers {
 public:
  // Starts threads - 1 helpers; the caller of run() is the last thread.
  explicit Workers(unsigned threads);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs task(0) ... task(count - 1) on the helpers and the calling thread,
  // and returns once all have ended. The first exception a task throws is
  // thrown here, after the others have ended.
  void run(std::size_t count, const std::function<void(std::size_t)>& task);

 private:
  void help();
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;  // a batch starts, or the helpers quit
  std::condition_variable done_;  // the last helper left the batch
  const std::function<void(std::size_t)>* task_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};  // the next task to take
  std::size_t busy_ = 0;              // helpers still in the batch
  std::uint64_t batch_ = 0;
  bool quit_ = false;
  std::exception_ptr error_;
  std::vector<std::thread> threads_;
};

}  // namespace vemaru::detail
