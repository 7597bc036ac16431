// The library's only door to the file system: every system call of its file
// code goes through the table of SysCalls below, so that a test can make any
// one of them fail, come up short or be recorded, and the code above sees
// exactly what a kernel could have answered.
//
// Conventions of the layer: a call interrupted by a signal (EINTR) is made
// again, close() excepted, whose descriptor is gone whatever it answers
// (Linux); a failure comes back as a Result (base/result.h) naming the
// errno and the call, and errno is left for the caller to set where a
// documented rule needs it.
#ifndef VEXORA_SRC_OS_POSIX_IO_H_
#define VEXORA_SRC_OS_POSIX_IO_H_

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>

#include "base/result.h"
#include "vexora/export.h"

namespace vexora {
namespace detail {

// The system calls of the file code, as plain function pointers: one
// indirect call each, and a test replaces any of them by assignment.
struct SysCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*openat)(int dir, const char* name, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, std::size_t size);
  ssize_t (*write)(int fd, const void* buffer, std::size_t size);
  int (*fstat)(int fd, struct stat* out);
  int (*stat)(const char* path, struct stat* out);
  int (*lstat)(const char* path, struct stat* out);
  int (*access)(const char* path, int mode);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*linkat)(int from_dir, const char* from, int to_dir, const char* to, int flags);
  int (*close)(int fd);
  int (*unlink)(const char* path);
  int (*unlinkat)(int dir, const char* name, int flags);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*flock)(int fd, int operation);
  DIR* (*fdopendir)(int fd);
  dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  ssize_t (*llistxattr)(const char* path, char* list, std::size_t size);
  ssize_t (*lgetxattr)(const char* path, const char* name, void* value, std::size_t size);
  int (*fsetxattr)(int fd, const char* name, const void* value, std::size_t size, int flags);
  int (*fremovexattr)(int fd, const char* name);
};

// The table in use; the library's own code reads it through Sys().
extern SysCalls g_sys_calls;
inline const SysCalls& Sys() { return g_sys_calls; }

// The table itself, for tests, which link the shared library and reach
// nothing of it that is not exported. Not for programs: replacing an entry
// while another thread of the library makes a call is a data race.
VEXORA_EXPORT SysCalls& SysCallsForTesting();

// Replaces the table for its lifetime, and puts the previous one back.
class ScopedSysCallsForTesting {
 public:
  explicit ScopedSysCallsForTesting(const SysCalls& replacement) : saved_(SysCallsForTesting()) {
    SysCallsForTesting() = replacement;
  }
  ~ScopedSysCallsForTesting() { SysCallsForTesting() = saved_; }
  ScopedSysCallsForTesting(const ScopedSysCallsForTesting&) = delete;
  ScopedSysCallsForTesting& operator=(const ScopedSysCallsForTesting&) = delete;

 private:
  SysCalls saved_;
};

// Calls `call` until it does not fail with EINTR; returns its last result.
template <typename Fn>
auto RetryOnEintr(Fn call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// The system call `call` makes (returning -1 on failure, as system calls
// do), retried on EINTR, as a Result naming `operation`.
template <typename Fn>
Result Call(const char* operation, Fn call) {
  return RetryOnEintr(call) == -1 ? FromErrno(operation) : Result{};
}

// An owned descriptor: closed when the object goes, without a word, since a
// close on a path of clean-up has no one to report to. Close() is for the
// one place where its answer counts.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.Release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; errno is left as it was.
  void Reset();
  // Closes now and reports what close() answered.
  Result Close();

 private:
  int fd_ = -1;
};

// Opens `path` (openat on `dir` when it is not -1).
Result Open(const char* path, int flags, mode_t mode, Fd& out, int dir = -1);

// Reads from `fd` to its end, or until `cap` bytes are read, into `text`
// (replaced), whose reserved capacity is filled first: a caller that knows
// the size reserves one byte more, and the read needs no second allocation.
// Short reads are continued. On a failed read `text` keeps what was read
// before it.
Result ReadUpTo(int fd, std::string& text, std::size_t cap);

// Opens `path` with `flags` and reads it as ReadUpTo does.
Result ReadFileToString(const std::string& path, int flags, std::string& text, std::size_t cap);

// Writes all of `text`, continuing after short writes.
Result WriteAll(int fd, const std::string& text);

// fsync of a directory, so that the names created, renamed or removed in it
// are on disk. A file system that cannot sync directories (EINVAL) has
// nothing more to do, and that is no failure.
Result SyncDirectory(int dir_fd);

// A path's directory ("." when it has no slash) and last component.
struct SplitPath {
  std::string dir;
  std::string base;
};
SplitPath Split(const std::string& path);

}  // namespace detail
}  // namespace vexora

#endif  // VEXORA_SRC_OS_POSIX_IO_H_
