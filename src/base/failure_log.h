// The failure line and the failed-check rule, private to the library.
//
// A failure line is one syslog() call at LOG_ERR, without facility bits:
//   "FILE:LINE (PID, EUID) (FUNCTION) MESSAGE"
// followed by " [err: %m]" when errno was non-zero as the statement began;
// errno is then reset to 0. The _ERRNO variants take that errno from the
// caller instead (a Result's error), so that no code sets errno only to
// feed the line. Every variable text enters only as a "%s"
// argument, so a "%" in a reason or JSON text is printed as it is, and the
// line's control characters are escaped (EscapeControlCharacters). Both
// macros are expanded where they are used, to capture that place's file,
// line, function and, for a check, the condition's source text.
#ifndef VEXORA_SRC_BASE_FAILURE_LOG_H_
#define VEXORA_SRC_BASE_FAILURE_LOG_H_

#include <sys/types.h>

#include <cerrno>
#include <string>

#include "vexora/error.h"

namespace vexora {
namespace detail {

// Writes the line with vsyslog. A non-zero `saved_errno` is put back into
// errno first, so that "%m" names the errno of the statement's start however
// the arguments were computed; with 0 (a plain line) errno is not touched.
void WriteFailureLine(int saved_errno, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// `text` with each control character (C0 and DEL) written as \xHH: a
// failure line quotes names and values that anyone may have chosen (a
// member name, a lock holder's process name), and a line feed, carriage
// return or escape in them must not forge or hide a line of the log.
// Every failure line passes through it.
std::string EscapeControlCharacters(const std::string& text);

int ProcessId();
unsigned EffectiveUserId();

}  // namespace detail
}  // namespace vexora

#define VEXORA_FAILURE_PREFIX "%s:%d (%d, %u) (%s) "

// "%m" is a glibc extension that -Wpedantic reports. The errno variant of a
// line is the plain variant (whose arguments the compiler checks in full)
// plus " [err: %m]", which takes no argument, so the check is silenced for
// that call alone.
#define VEXORA_BEGIN_ERRNO_FORMAT \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wformat\"")
#define VEXORA_END_ERRNO_FORMAT _Pragma("GCC diagnostic pop")

// The line itself, naming `error_number` (an errno, or 0 for a plain line)
// in its " [err: TEXT]" part; afterwards errno is that number, or, after a
// plain line, as the arguments left it. The macros below are made of it.
#define VEXORA_WRITE_FAILURE_LINE(function, error_number, format, ...)                             \
  do {                                                                                             \
    const int vexora_errno_ = (error_number);                                                      \
    const int vexora_pid_ = ::vexora::detail::ProcessId();                                         \
    const unsigned vexora_euid_ = ::vexora::detail::EffectiveUserId();                             \
    if (vexora_errno_ != 0) {                                                                      \
      VEXORA_BEGIN_ERRNO_FORMAT                                                                    \
      ::vexora::detail::WriteFailureLine(vexora_errno_, VEXORA_FAILURE_PREFIX format " [err: %m]", \
                                         __FILE_NAME__, __LINE__, vexora_pid_, vexora_euid_,       \
                                         (function), __VA_ARGS__);                                 \
      VEXORA_END_ERRNO_FORMAT                                                                      \
    } else {                                                                                       \
      ::vexora::detail::WriteFailureLine(0, VEXORA_FAILURE_PREFIX format, __FILE_NAME__, __LINE__, \
                                         vexora_pid_, vexora_euid_, (function), __VA_ARGS__);      \
    }                                                                                              \
  } while (0)

// Writes a failure line whose message is `format` filled in with the
// arguments, printf-style; execution continues.
#define LOG_FAILURE(format, ...) LOG_FAILURE_IN(__func__, format, __VA_ARGS__)

// LOG_FAILURE for a helper that reports for the operation its caller called
// (`function`, a string).
#define LOG_FAILURE_IN(function, format, ...)                                      \
  do {                                                                             \
    const int vexora_entry_errno_ = errno;                                         \
    VEXORA_WRITE_FAILURE_LINE(function, vexora_entry_errno_, format, __VA_ARGS__); \
    if (vexora_entry_errno_ != 0) errno = 0;                                       \
  } while (0)

// LOG_FAILURE for a failure whose errno the code holds (a Result's error):
// the line names `error_number` (0: a plain line), whatever errno holds,
// and errno is left as it was.
#define LOG_FAILURE_ERRNO(error_number, format, ...) \
  LOG_FAILURE_ERRNO_IN(__func__, error_number, format, __VA_ARGS__)

// LOG_FAILURE_ERRNO for a helper that reports for its caller's operation.
#define LOG_FAILURE_ERRNO_IN(function, error_number, format, ...)           \
  do {                                                                      \
    const int vexora_kept_errno_ = errno;                                   \
    VEXORA_WRITE_FAILURE_LINE(function, error_number, format, __VA_ARGS__); \
    errno = vexora_kept_errno_;                                             \
  } while (0)

// The failed-check rule: when `condition` (written as the failure, true
// meaning failed) holds, writes "Failed [CONDITION], reason: REASON" with the
// condition's source text and throws Error(code, reason).
#define THROW_IF(condition, code, reason) THROW_IF_SHOWN(condition, #condition, code, reason)

// THROW_IF with the condition shown as `shown` (a string literal), for a
// check whose line keeps the wording logged before the code changed.
#define THROW_IF_SHOWN(condition, shown, code, reason) \
  THROW_ERROR_IF(condition, shown, ::vexora::Error((code), (reason)))

// THROW_IF_SHOWN whose line names `error_number` (see THROW_ERROR_IF_ERRNO).
#define THROW_IF_SHOWN_ERRNO(condition, error_number, shown, code, reason) \
  THROW_ERROR_IF_ERRNO(condition, error_number, shown, ::vexora::Error((code), (reason)))

// The failed-check rule for an error object of its own: when `condition`
// holds, writes "Failed [SHOWN], reason: WHAT" with `error`'s what() and
// throws `error` (an Error, or a class derived from it, built only then).
#define THROW_ERROR_IF(condition, shown, error)                                                  \
  do {                                                                                           \
    if (condition) {                                                                             \
      const int vexora_entry_errno_ = errno;                                                     \
      const auto vexora_error_ = (error);                                                        \
      VEXORA_WRITE_FAILURE_LINE(__func__, vexora_entry_errno_, "Failed [%s], reason: %s", shown, \
                                vexora_error_.what());                                           \
      if (vexora_entry_errno_ != 0) errno = 0;                                                   \
      throw decltype(vexora_error_)(vexora_error_);                                              \
    }                                                                                            \
  } while (0)

// THROW_ERROR_IF for a failure whose errno the code holds: the line names
// `error_number` (0: a plain line), whatever errno holds, and errno is 0
// when the error reaches the caller, as after a failed check with errno.
#define THROW_ERROR_IF_ERRNO(condition, error_number, shown, error)                               \
  do {                                                                                            \
    if (condition) {                                                                              \
      const int vexora_failed_errno_ = (error_number);                                            \
      const auto vexora_error_ = (error);                                                         \
      VEXORA_WRITE_FAILURE_LINE(__func__, vexora_failed_errno_, "Failed [%s], reason: %s", shown, \
                                vexora_error_.what());                                            \
      errno = 0;                                                                                  \
      throw decltype(vexora_error_)(vexora_error_);                                               \
    }                                                                                             \
  } while (0)

#endif  // VEXORA_SRC_BASE_FAILURE_LOG_H_
