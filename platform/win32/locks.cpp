// Locks on Windows: the system's slim reader/writer locks.
#include "vemaru/locks.h"

#include "wide.h"

namespace vemaru {
namespace {

static_assert(sizeof(SRWLOCK) == sizeof(void*), "an SRWLOCK is one pointer");

PSRWLOCK srw(void*& lock) { return reinterpret_cast<PSRWLOCK>(&lock); }

}  // namespace

void SharedMutex::lock() { ::AcquireSRWLockExclusive(srw(lock_)); }

void SharedMutex::unlock() { ::ReleaseSRWLockExclusive(srw(lock_)); }

void SharedMutex::lock_shared() { ::AcquireSRWLockShared(srw(lock_)); }

void SharedMutex::unlock_shared() { ::ReleaseSRWLockShared(srw(lock_)); }

}  // namespace vemaru
