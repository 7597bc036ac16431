/// @file
/// Mutex and LockMutex: a thin wrapper of one POSIX threads mutex and its
/// scoped guard.
#ifndef VEXORA_MUTEX_H_
#define VEXORA_MUTEX_H_

#include <pthread.h>

#include "vexora/export.h"

namespace vexora {

/// Thinly wraps a pthread_mutex_t. Neither copyable nor movable.
///
/// The mutex has default attributes: not recursive, no error checking,
/// private to the process. Results are truth values; nothing throws or logs.
/// A Mutex must be unlocked by the thread that holds it and must not be
/// destroyed while held; a thread must not lock a Mutex it already holds.
class VEXORA_EXPORT Mutex {
 public:
  /// A free mutex.
  Mutex();
  ~Mutex();

  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  /// Blocks until the mutex is held.
  /// \return true on success
  bool Lock();
  /// Takes the mutex if it is free, without blocking.
  /// \return true when the mutex is now held by this thread
  bool TryLock();
  /// Releases the mutex.
  /// \return true on success
  bool Unlock();

 private:
  pthread_mutex_t mutex_;
};

/// Holds a Mutex from construction to destruction, also when an exception
/// leaves the block. Neither copyable nor movable; `LockMutex lock = mutex;`
/// still compiles (C++17 builds the guard in place), as does the direct form.
///
/// Typical usage:
/// \code
///   {
///     vexora::LockMutex lock(mutex);
///     ... // guarded work
///   }
/// \endcode
class VEXORA_EXPORT LockMutex {
 public:
  /// Locks `mutex`, which must outlive the guard. Not explicit, so that the
  /// guard can be copy-initialised from its mutex.
  /// \param mutex the mutex to hold
  // cppcheck-suppress noExplicitConstructor ; callers may write LockMutex lock = mutex;
  LockMutex(Mutex& mutex);  // NOLINT(google-explicit-constructor): implicit by design
  /// Unlocks the mutex.
  ~LockMutex();

  LockMutex(const LockMutex&) = delete;
  LockMutex& operator=(const LockMutex&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace vexora

#endif  // VEXORA_MUTEX_H_
