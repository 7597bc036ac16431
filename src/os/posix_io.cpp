#include "os/posix_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace vexora {
namespace detail {

namespace {

// open() and openat() are variadic in C; the table holds fixed signatures.
int RealOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int RealOpenAt(int dir, const char* name, int flags, mode_t mode) {
  return ::openat(dir, name, flags, mode);
}

constexpr SysCalls kRealSysCalls = {
    RealOpen,  RealOpenAt, ::read,       ::write,     ::fstat,     ::stat,
    ::lstat,   ::access,   ::fsync,      ::rename,    ::linkat,    ::close,
    ::unlink,  ::unlinkat, ::fchmod,     ::fchown,    ::flock,     ::fdopendir,
    ::readdir, ::closedir, ::llistxattr, ::lgetxattr, ::fsetxattr, ::fremovexattr,
};

}  // namespace

SysCalls g_sys_calls = kRealSysCalls;

SysCalls& SysCallsForTesting() { return g_sys_calls; }

void Fd::Reset() {
  if (fd_ >= 0) {
    const int saved = errno;
    Sys().close(fd_);
    fd_ = -1;
    errno = saved;
  }
}

Result Fd::Close() {
  const int fd = Release();
  // Never retried: on Linux the descriptor is released even when close()
  // reports EINTR, and a second close could hit another thread's new file.
  return fd < 0 || Sys().close(fd) == 0 ? Result{} : FromErrno("close");
}

Result Open(const char* path, int flags, mode_t mode, Fd& out, int dir) {
  const int fd = RetryOnEintr([&] {
    return dir == -1 ? Sys().open(path, flags, mode) : Sys().openat(dir, path, flags, mode);
  });
  if (fd < 0) {
    return FromErrno(dir == -1 ? "open" : "openat");
  }
  out = Fd(fd);
  return {};
}

Result ReadUpTo(int fd, std::string& text, std::size_t cap) {
  // Read straight into the string: no buffer, no copy.
  std::size_t size = 0;
  text.clear();
  text.resize(std::min(cap, std::max(text.capacity(), std::size_t{4096})));
  while (size < cap) {
    if (size == text.size()) {
      text.resize(std::min(cap, text.size() * 2));
    }
    const ssize_t n = RetryOnEintr([&] { return Sys().read(fd, &text[size], text.size() - size); });
    if (n < 0) {
      text.resize(size);
      return FromErrno("read");
    }
    if (n == 0) {
      break;
    }
    size += static_cast<std::size_t>(n);
  }
  text.resize(size);
  return {};
}

Result ReadFileToString(const std::string& path, int flags, std::string& text, std::size_t cap) {
  text.clear();
  Fd fd;
  if (Result opened = Open(path.c_str(), flags, 0, fd); !opened.ok()) {
    return opened;
  }
  return ReadUpTo(fd.get(), text, cap);
}

Result WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = RetryOnEintr([&] { return Sys().write(fd, p, left); });
    if (n < 0) {
      return FromErrno("write");
    }
    if (n == 0) {
      // A regular file answers 0 to a non-empty write only when it can take
      // nothing more; going round again would never end.
      return {ENOSPC, "write"};
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

Result SyncDirectory(int dir_fd) {
  const Result synced = Call("fsync", [dir_fd] { return Sys().fsync(dir_fd); });
  return synced.error == EINVAL ? Result{} : synced;
}

SplitPath Split(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return {".", path};
  }
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace detail
}  // namespace vexora
