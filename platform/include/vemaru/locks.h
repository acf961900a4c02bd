// Locks that hold on every system the programs are built for.
#pragma once

// std::shared_lock and std::unique_lock take a SharedMutex on either system.
#include <mutex>
#include <shared_mutex>

namespace vemaru {

#ifdef _WIN32
// A lock with shared and exclusive owners, as std::shared_mutex, over a slim
// reader/writer lock of the system. mingw-w64's std::shared_mutex stands on
// winpthreads' rwlock, which now and then lets two exclusive owners in at
// once; this one does not.
class SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  // Waits until the calling thread alone owns the lock.
  void lock();
  // Gives up the calling thread's exclusive ownership.
  void unlock();
  // Waits until the calling thread owns the lock beside other shared owners.
  void lock_shared();
  // Gives up the calling thread's shared ownership.
  void unlock_shared();

 private:
  void* lock_ = nullptr;  // an SRWLOCK, in its initial state
};
#else
using SharedMutex = std::shared_mutex;
#endif

}  // namespace vemaru
