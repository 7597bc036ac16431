/*
 * Wraps a pthread mutex, turning its error codes into bools, with a guard that locks for its own
 * lifetime.
 */
#include "vexora/mutex.h"

namespace vexora {

Mutex::Mutex() { pthread_mutex_init(&mutex_, nullptr); }

Mutex::~Mutex() { pthread_mutex_destroy(&mutex_); }

bool Mutex::Lock() { return pthread_mutex_lock(&mutex_) == 0; }

// Never waits: a mutex already held gives EBUSY, hence false.
bool Mutex::TryLock() { return pthread_mutex_trylock(&mutex_) == 0; }

bool Mutex::Unlock() { return pthread_mutex_unlock(&mutex_) == 0; }

LockMutex::LockMutex(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }

LockMutex::~LockMutex() { mutex_.Unlock(); }

}  // namespace vexora
