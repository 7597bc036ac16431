// The library's one internal status, from a system call up to a locked
// update: 0 or the errno of the failure, the call that failed ("open",
// "fsync", ..., "render" for a document whose text would not read back,
// "parse" for a text that is not valid JSON), and the reason in words
// where a person needs more than the errno's text (which lock file, what
// in the document). A failure that no errno names (a file that is not a
// regular one) has error 0 and a reason.
//
// Every internal call that can fail returns one; only the public functions
// turn it into the interface's forms (a bool and errno, an errno as int, a
// JsonFileFailure, a JsonUpdateResult, an Error), and a failure line is
// given its errno from it (LOG_FAILURE_ERRNO), never through errno.
#ifndef VEXORA_SRC_BASE_RESULT_H_
#define VEXORA_SRC_BASE_RESULT_H_

#include <cerrno>
#include <string>
#include <utility>

namespace vexora {
namespace detail {

struct Result {
  Result() = default;
  Result(int error_number, const char* failed_call, std::string words = std::string())
      : error(error_number), operation(failed_call), reason(std::move(words)) {}

  int error = 0;
  const char* operation = "";
  std::string reason;
  bool ok() const { return error == 0 && reason.empty(); }
};

// The system's text for `error`. strerror_r, not strerror: the text of an
// unknown errno would live in a buffer shared with other threads.
std::string ErrorText(int error);

// The failure of `operation` with the errno it left.
inline Result FromErrno(const char* operation) { return {errno != 0 ? errno : EIO, operation}; }

}  // namespace detail
}  // namespace vexora

#endif  // VEXORA_SRC_BASE_RESULT_H_
