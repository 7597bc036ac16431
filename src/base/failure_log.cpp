// The syslog line writer behind the failure-line macros of failure_log.h.
#include "base/failure_log.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace vexora {
namespace detail {

// A C variadic function on purpose: printf-style, checked by the format
// attribute of its declaration, and forwarded to vsyslog.
void WriteFailureLine(int saved_errno, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  const int entry_errno = errno;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  // Only the errno variant needs errno back for "%m"; a plain line leaves
  // errno as the statement's arguments left it. (glibc's vsnprintf knows
  // "%m" as vsyslog does.)
  if (saved_errno != 0) {
    errno = saved_errno;
  }
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string line;
  if (length > 0) {
    line.resize(static_cast<std::size_t>(length) + 1);
    if (saved_errno != 0) errno = saved_errno;
    (void)std::vsnprintf(&line[0], line.size(), format, again);
    line.pop_back();
  }
  va_end(again);
  const std::string shown = EscapeControlCharacters(line);
  if (saved_errno != 0) errno = saved_errno;
  syslog(LOG_ERR, "%s", shown.c_str());
  if (saved_errno == 0) errno = entry_errno;
}

std::string EscapeControlCharacters(const std::string& text) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

int ProcessId() { return static_cast<int>(::getpid()); }

unsigned EffectiveUserId() { return static_cast<unsigned>(::geteuid()); }

}  // namespace detail
}  // namespace vexora
