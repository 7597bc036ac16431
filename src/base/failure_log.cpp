// The syslog line writer behind the failure-line macros of failure_log.h.
#include "base/failure_log.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

namespace vexora {
namespace detail {

// A C variadic function on purpose: printf-style, checked by the format
// attribute of its declaration, and forwarded to vsyslog.
void WriteFailureLine(int saved_errno, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  va_list args;
  va_start(args, format);
  // Only the errno variant needs errno back for "%m"; a plain line leaves
  // errno as the statement's arguments left it.
  if (saved_errno != 0) {
    errno = saved_errno;
  }
  vsyslog(LOG_ERR, format, args);
  va_end(args);
}

int ProcessId() { return static_cast<int>(::getpid()); }

unsigned EffectiveUserId() { return static_cast<unsigned>(::geteuid()); }

}  // namespace detail
}  // namespace vexora
