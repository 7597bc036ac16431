// Mutex and LockMutex: results as truth values, the lock seen from a second
// thread, release by the guard also when an exception leaves its block, and
// the type's copy and move rules.
#include "vexora/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <type_traits>

namespace vexora {
namespace {

static_assert(std::is_default_constructible<Mutex>::value, "");
static_assert(!std::is_copy_constructible<Mutex>::value && !std::is_copy_assignable<Mutex>::value,
              "a pthread mutex must not be copied");
static_assert(!std::is_move_constructible<Mutex>::value && !std::is_move_assignable<Mutex>::value,
              "a pthread mutex must not be moved");
static_assert(!std::is_copy_constructible<LockMutex>::value &&
                  !std::is_copy_assignable<LockMutex>::value,
              "");
static_assert(!std::is_move_constructible<LockMutex>::value &&
                  !std::is_move_assignable<LockMutex>::value,
              "");
static_assert(!std::is_default_constructible<LockMutex>::value, "a guard needs its mutex");
static_assert(std::is_constructible<LockMutex, Mutex&>::value, "");
static_assert(std::is_convertible<Mutex&, LockMutex>::value,
              "LockMutex lock = mutex; copy-initialises the guard in place");
static_assert(std::is_same<decltype(std::declval<Mutex&>().Lock()), bool>::value &&
                  std::is_same<decltype(std::declval<Mutex&>().TryLock()), bool>::value &&
                  std::is_same<decltype(std::declval<Mutex&>().Unlock()), bool>::value,
              "results are truth values");

// TryLock from a thread of its own, which releases the mutex again when it
// got it.
bool TryLockElsewhere(Mutex& mutex) {
  return std::async(std::launch::async,
                    [&mutex] {
                      const bool locked = mutex.TryLock();
                      if (locked) mutex.Unlock();
                      return locked;
                    })
      .get();
}

TEST(Mutex, LockAndUnlockOnOneThreadSucceed) {
  Mutex mutex;
  EXPECT_TRUE(mutex.Lock());
  EXPECT_TRUE(mutex.Unlock());
  EXPECT_TRUE(mutex.Lock());
  EXPECT_TRUE(mutex.Unlock());
}

TEST(Mutex, TryLockHoldsUntilUnlock) {
  Mutex mutex;
  ASSERT_TRUE(mutex.TryLock());
  EXPECT_FALSE(TryLockElsewhere(mutex));
  EXPECT_FALSE(TryLockElsewhere(mutex)) << "still held: a failed TryLock changes nothing";
  EXPECT_TRUE(mutex.Unlock());
  EXPECT_TRUE(TryLockElsewhere(mutex));
}

TEST(Mutex, LockIsSeenByOtherThreads) {
  Mutex mutex;
  ASSERT_TRUE(mutex.Lock());
  EXPECT_FALSE(TryLockElsewhere(mutex));
  ASSERT_TRUE(mutex.Unlock());
  EXPECT_TRUE(TryLockElsewhere(mutex));
}

TEST(Mutex, IsNotRecursive) {
  // TryLock is the one call a holder may make: it answers false instead of
  // taking the mutex a second time.
  Mutex mutex;
  ASSERT_TRUE(mutex.Lock());
  EXPECT_FALSE(mutex.TryLock());
  EXPECT_TRUE(mutex.Unlock());
  EXPECT_TRUE(TryLockElsewhere(mutex));
}

TEST(LockMutex, HoldsForItsScope) {
  Mutex mutex;
  {
    LockMutex lock(mutex);
    EXPECT_FALSE(TryLockElsewhere(mutex));
  }
  EXPECT_TRUE(TryLockElsewhere(mutex));
  {
    LockMutex lock = mutex;  // one guard, built in place: no second unlock
    EXPECT_FALSE(TryLockElsewhere(mutex));
  }
  EXPECT_TRUE(TryLockElsewhere(mutex));
}

TEST(LockMutex, ReleasedWhenAnExceptionLeavesTheBlock) {
  Mutex mutex;
  bool held_inside = false;
  try {
    LockMutex lock(mutex);
    held_inside = !TryLockElsewhere(mutex);
    throw std::runtime_error("leave the block");
  } catch (const std::runtime_error&) {
    // The guard's destructor ran before the handler.
    EXPECT_TRUE(TryLockElsewhere(mutex));
  }
  EXPECT_TRUE(held_inside);
}

TEST(LockMutex, ScopesOneAfterAnotherOnOneThread) {
  Mutex mutex;
  for (int i = 0; i < 2; ++i) {
    LockMutex lock(mutex);
    EXPECT_FALSE(TryLockElsewhere(mutex)) << "scope " << i;
  }
  EXPECT_TRUE(TryLockElsewhere(mutex));
}

TEST(LockMutex, SecondThreadWaitsForTheFirstScopeToEnd) {
  Mutex mutex;
  std::atomic<bool> first_scope_ending{false};
  std::promise<void> about_to_lock;
  std::promise<bool> acquired;  // carries whether the first scope had ended
  std::future<bool> acquired_future = acquired.get_future();
  std::thread second;
  {
    LockMutex lock(mutex);
    second = std::thread([&] {
      about_to_lock.set_value();
      LockMutex inner(mutex);
      acquired.set_value(first_scope_ending.load());
    });
    about_to_lock.get_future().wait();
    // However long the second thread is given, it cannot get the mutex while
    // this scope holds it. (This wait can only pass spuriously, never fail
    // spuriously.)
    EXPECT_EQ(acquired_future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    first_scope_ending = true;
  }
  EXPECT_TRUE(acquired_future.get()) << "the second guard locked before the first scope ended";
  second.join();
  EXPECT_TRUE(TryLockElsewhere(mutex));
}

TEST(Mutex, ManyThreadsKeepACounterExact) {
  Mutex mutex;
  long counter = 0;
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::thread threads[kThreads];
  for (std::thread& thread : threads) {
    thread = std::thread([&] {
      for (int i = 0; i < kRounds; ++i) {
        LockMutex lock(mutex);
        // A read and a separate write: lost updates show when the lock fails.
        const long seen = counter;
        counter = seen + 1;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

}  // namespace
}  // namespace vexora
