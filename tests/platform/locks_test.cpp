// The lock with shared and exclusive owners: an exclusive owner is alone,
// also when many threads ask at once, and shared owners hold it together.
#include "vemaru/locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vemaru {
namespace {

TEST(SharedMutex, AnExclusiveOwnerIsAloneWhenThreadsAskAtOnce) {
  // Threads start together on a fresh lock, each a shared owner first, then
  // alone. mingw-w64's std::shared_mutex, under wine, lets two exclusive
  // owners in at once now and then, and within a few hundred rounds of this
  // hangs for good.
  constexpr int kRounds = 1000, kThreads = 8;
  int broken_rounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    SharedMutex mutex;
    std::atomic<bool> go{false};
    std::atomic<int> writers{0}, readers{0}, broken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        {
          std::shared_lock shared(mutex);
          readers.fetch_add(1);
          if (writers.load() != 0) broken.fetch_add(1);
          readers.fetch_sub(1);
        }
        std::unique_lock alone(mutex);
        if (writers.fetch_add(1) != 0 || readers.load() != 0) broken.fetch_add(1);
        for (int i = 0; i < 2000; ++i) std::atomic_signal_fence(std::memory_order_seq_cst);
        writers.fetch_sub(1);
      });
    go.store(true);
    for (std::thread& thread : threads) thread.join();
    if (broken.load() != 0) ++broken_rounds;
  }
  EXPECT_EQ(broken_rounds, 0) << "of " << kRounds << " rounds";
}

TEST(SharedMutex, SharedOwnersHoldItTogether) {
  SharedMutex mutex;
  std::shared_lock first(mutex);
  bool taken = false;
  std::thread([&] {
    std::shared_lock second(mutex);
    taken = true;
  }).join();
  EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace vemaru
