#include "syslog_capture.h"

#include <syslog.h>
#include <unistd.h>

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
      for (const char* q = std::strerror(error); *q != '\0'; ++q) {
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
  const int length = std::vsnprintf(nullptr, 0, expanded.c_str(), copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) {
    std::vsnprintf(&text[0], text.size() + 1, expanded.c_str(), args);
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
  std::vector<std::string> texts;
  for (const LoggedLine& line : Lines()) texts.push_back(line.text);
  return texts;
}

std::string ProcessPart() {
  return "(" + std::to_string(getpid()) + ", " + std::to_string(geteuid()) + ")";
}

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

__attribute__((visibility("default"))) void __syslog_chk(int priority, int /*flag*/,
                                                         const char* format, ...) {
  va_list args;
  va_start(args, format);
  vexora::test::Record(priority, format, args);
  va_end(args);
}

__attribute__((visibility("default"))) void __vsyslog_chk(int priority, int /*flag*/,
                                                          const char* format, va_list args) {
  vexora::test::Record(priority, format, args);
}

}  // extern "C"
