#include "syslog_capture.h"

#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace vexora {
namespace test {
namespace {

std::mutex& CaptureMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<LoggedLine>& Captured() {
  static std::vector<LoggedLine> lines;
  return lines;
}

// Replaces "%m" with the text of `error`, leaving "%%" alone, as syslog does.
std::string ExpandErrno(const char* format, int error) {
  std::string out;
  for (const char* p = format; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == '%') {
      out += "%%";
      ++p;
    } else if (p[0] == '%' && p[1] == 'm') {
      // strerror_r (GNU form: returns the text, in `buffer` or static):
      // test threads log at once, and strerror's buffer is shared.
      char buffer[256];
      for (const char* q = strerror_r(error, buffer, sizeof buffer); *q != '\0'; ++q) {
        if (*q == '%') out += '%';
        out += *q;
      }
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

void Record(int priority, const char* format, va_list args) {
  const int saved = errno;
  const std::string expanded = ExpandErrno(format, saved);
  va_list copy;
  va_copy(copy, args);
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): `copy` is va_copy'd just above
  const int length = std::vsnprintf(nullptr, 0, expanded.c_str(), copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) {
    static_cast<void>(std::vsnprintf(&text[0], text.size() + 1, expanded.c_str(), args));
  }
  {
    std::lock_guard<std::mutex> lock(CaptureMutex());
    Captured().push_back({priority, text});
  }
  errno = saved;
}

}  // namespace

SyslogCapture::SyslogCapture() {
  std::lock_guard<std::mutex> lock(CaptureMutex());
  Captured().clear();
}

SyslogCapture::~SyslogCapture() {
  std::lock_guard<std::mutex> lock(CaptureMutex());
  Captured().clear();
}

std::vector<LoggedLine> SyslogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(CaptureMutex());
  return Captured();
}

std::vector<std::string> SyslogCapture::Texts() const {
  const std::vector<LoggedLine> lines = Lines();
  std::vector<std::string> texts(lines.size());
  std::transform(lines.begin(), lines.end(), texts.begin(),
                 [](const LoggedLine& line) { return line.text; });
  return texts;
}

std::string ProcessPart() {
  return "(" + std::to_string(getpid()) + ", " + std::to_string(geteuid()) + ")";
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the order of a failure line's parts
bool IsFailureLine(const std::string& text, const std::string& file, const std::string& function,
                   const std::string& message) {
  const std::string head = file + ":";
  if (text.compare(0, head.size(), head) != 0) return false;
  std::size_t p = head.size();
  const std::size_t digits_begin = p;
  while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p;
  if (p == digits_begin) return false;
  const std::string rest = " " + ProcessPart() + " (" + function + ") " + message;
  return text.compare(p, std::string::npos, rest) == 0;
}

}  // namespace test
}  // namespace vexora

// The interposed entry points. C linkage and default visibility, so that the
// library's references bind here.
extern "C" {

__attribute__((visibility("default"))) void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vexora::test::Record(priority, format, args);
  va_end(args);
}

__attribute__((visibility("default"))) void vsyslog(int priority, const char* format,
                                                    va_list args) {
  vexora::test::Record(priority, format, args);
}

// glibc's fortified entry points (what syslog() calls become with
// _FORTIFY_SOURCE) must be interposed under their own, reserved, names.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
__attribute__((visibility("default"))) void __syslog_chk(int priority, int /*flag*/,
                                                         const char* format, ...) {
  va_list args;
  va_start(args, format);
  vexora::test::Record(priority, format, args);
  va_end(args);
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
__attribute__((visibility("default"))) void __vsyslog_chk(int priority, int /*flag*/,
                                                          const char* format, va_list args) {
  vexora::test::Record(priority, format, args);
}

}  // extern "C"
