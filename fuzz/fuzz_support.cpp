#include "fuzz_support.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vexora {
namespace fuzz {
namespace {

std::vector<LoggedLine>& Lines() {
  static std::vector<LoggedLine> lines;
  return lines;
}

// Formats one line as syslog would: "%m" is the text of errno at the call.
void Record(int priority, const char* format, va_list args) {
  const int saved = errno;
  std::string expanded;
  for (const char* p = format; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == '%') {
      expanded += "%%";
      ++p;
    } else if (p[0] == '%' && p[1] == 'm') {
      for (const char* q = std::strerror(saved); *q != '\0'; ++q) {
        if (*q == '%') expanded += '%';
        expanded += *q;
      }
      ++p;
    } else {
      expanded += *p;
    }
  }
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, expanded.c_str(), copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(&text[0], text.size() + 1, expanded.c_str(), args);
  Lines().push_back({priority, text});
  errno = saved;
}

// The scratch files have fixed names; removing the directory's entries and
// the directory itself at exit leaves nothing behind a finished run.
std::string& ScratchDir() {
  static std::string dir;
  return dir;
}

void RemoveScratch() {
  const std::string& dir = ScratchDir();
  if (dir.empty()) return;
  for (const char* name : {"settings", "meminfo"}) unlink((dir + "/" + name).c_str());
  rmdir(dir.c_str());
}

}  // namespace

std::string ScratchPath(const std::string& name) {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vexora-fuzz-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) Fail("mkdtemp failed");
    ScratchDir() = pattern;
    std::atexit(RemoveScratch);
    return pattern;
  }();
  return dir + "/" + name;
}

void WriteScratchFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fail("cannot create " + path);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) Fail("cannot write " + path);
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

std::vector<LoggedLine> TakeLoggedLines() {
  std::vector<LoggedLine> lines;
  lines.swap(Lines());
  return lines;
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

}  // namespace fuzz
}  // namespace vexora

// The library is linked into the fuzz binary, so these definitions take the
// place of libc's: no system logger is needed and each line can be checked.
extern "C" {
void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vexora::fuzz::Record(priority, format, args);
  va_end(args);
}
void vsyslog(int priority, const char* format, va_list args) {
  vexora::fuzz::Record(priority, format, args);
}
void __syslog_chk(int priority, int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vexora::fuzz::Record(priority, format, args);
  va_end(args);
}
void __vsyslog_chk(int priority, int, const char* format, va_list args) {
  vexora::fuzz::Record(priority, format, args);
}
}
