// Test-only capture of the lines the library writes to syslog.
//
// Test executables that link syslog_capture define syslog(), vsyslog() and
// their _FORTIFY_SOURCE forms themselves; the dynamic linker binds the
// library's calls to them instead of libc's, so no system logger is needed
// and every line can be compared byte for byte. "%m" is expanded as syslog
// does, from errno at the moment of the call.
#ifndef VEXORA_TESTS_SYSLOG_CAPTURE_H_
#define VEXORA_TESTS_SYSLOG_CAPTURE_H_

#include <string>
#include <vector>

namespace vexora {
namespace test {

struct LoggedLine {
  int priority;
  std::string text;
};

// Collects the lines written while it lives (the lines of other threads
// included).
class SyslogCapture {
 public:
  SyslogCapture();
  ~SyslogCapture();
  SyslogCapture(const SyslogCapture&) = delete;
  SyslogCapture& operator=(const SyslogCapture&) = delete;

  std::vector<LoggedLine> Lines() const;
  // The texts alone, for comparisons.
  std::vector<std::string> Texts() const;
};

// The prefix the library writes before a message: "FILE:LINE (PID, EUID)
// (FUNCTION) " with this process's id and effective user id; LINE is matched
// by FailureLinePattern below.
std::string ProcessPart();

// True when `text` is FILE:<digits> (PID, EUID) (FUNCTION) MESSAGE exactly.
bool IsFailureLine(const std::string& text, const std::string& file, const std::string& function,
                   const std::string& message);

}  // namespace test
}  // namespace vexora

#endif  // VEXORA_TESTS_SYSLOG_CAPTURE_H_
