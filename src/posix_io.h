// Small POSIX helpers shared by the library's file code: each retries EINTR
// itself and leaves errno naming the system's refusal when it fails.
#ifndef VEXORA_SRC_POSIX_IO_H_
#define VEXORA_SRC_POSIX_IO_H_

#include <cerrno>
#include <cstddef>
#include <string>

namespace vexora {
namespace detail {

// Calls `call` until it does not fail with EINTR; returns its last result.
template <typename Call>
auto RetryOnEintr(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// Closes a descriptor without disturbing errno, for clean-up paths.
void CloseQuietly(int fd);

// Reads `fd` to its end into `text`, which is replaced. False on a read
// error (errno set) or when the data grows past `limit` bytes (errno 0).
bool ReadAll(int fd, std::string& text, std::size_t size_hint, std::size_t limit);

// Writes all of `text`, continuing after short writes.
bool WriteAll(int fd, const std::string& text);

// A path's directory ("." when it has no slash) and last component.
struct SplitPath {
  std::string dir;
  std::string base;
};
SplitPath Split(const std::string& path);

}  // namespace detail
}  // namespace vexora

#endif  // VEXORA_SRC_POSIX_IO_H_
