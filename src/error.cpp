#include "vexora/error.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <locale>
#include <sstream>

#include "failure_log.h"

namespace vexora {
namespace {

std::string ComposeMessage(Error::ErrorCode code, const std::string& reason) {
  std::ostringstream out;
  // The code is plain digits whatever the global C++ locale groups digits
  // with.
  out.imbue(std::locale::classic());
  out << "Vexora error, code=" << static_cast<int>(code);
  if (!reason.empty()) {
    out << ", reason=[" << reason << "]";
  }
  return out.str();
}

}  // namespace

Error::Error(ErrorCode code)
    : std::runtime_error(ComposeMessage(code, std::string())), code_(code) {}

Error::Error(ErrorCode code, const std::string& reason)
    : std::runtime_error(ComposeMessage(code, reason)), code_(code), reason_(reason) {}

}  // namespace vexora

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
