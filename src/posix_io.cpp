/*
 * Loops over partial reads and writes to move whole texts through a descriptor, and splits paths
 * purely as text.
 */
#include "posix_io.h"

#include <unistd.h>

namespace vexora {
namespace detail {

void CloseQuietly(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

bool ReadAll(int fd, std::string& text, std::size_t size_hint, std::size_t limit) {
  text.clear();
  // Comparing before adding keeps the sum from overflowing: a hint of 100 under a limit of 1000
  // reserves 101 bytes.
  text.reserve(size_hint < limit ? size_hint + 1 : limit);
  char buffer[65536];
  while (true) {
    const ssize_t n = RetryOnEintr([&] { return ::read(fd, buffer, sizeof buffer); });
    if (n < 0) {
      return false;
    }
    if (n == 0) {
      return true;
    }
    // Checked before the append, so text never exceeds limit; exactly limit bytes still pass.
    if (text.size() + static_cast<std::size_t>(n) > limit) {
      errno = 0;
      return false;  // grew past the limit while being read
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

bool WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = RetryOnEintr([&] { return ::write(fd, p, left); });
    if (n < 0) {
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

SplitPath Split(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return {".", path};
  }
  // The root keeps its slash: "/a" gives "/" and "a", while "a/b/" gives "a/b" and an empty base.
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace detail
}  // namespace vexora
