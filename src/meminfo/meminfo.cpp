#include "vexora/meminfo.h"

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "os/posix_io.h"
#include "vexora/common.h"

namespace vexora {
namespace {

// The blanks of the "C" locale, which stream extraction skips.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads the file up to MemInfo::kMaxFileSize bytes; the kernel's files
// report no size, so this reads until end of file or the cap, whichever
// comes first (a device such as /dev/zero never ends). What was read before
// an error is kept. errno is left as it was: a missing file is no failure of
// the caller's.
std::string ReadFile(const std::string& path) {
  const int saved_errno = errno;
  std::string text;
  (void)detail::ReadFileToString(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, text,
                                 MemInfo::kMaxFileSize);
  errno = saved_errno;
  if (text.size() == MemInfo::kMaxFileSize) {
    // The last line may have been cut by the cap; it is not taken.
    const std::size_t newline = text.rfind('\n');
    text.resize(newline == std::string::npos ? 0 : newline + 1);
  }
  return text;
}

// One line's figure: the name (pointing into the text) and its number.
struct Figure {
  const char* name = nullptr;
  std::size_t name_length = 0;
  long long value = 0;
};

// Parses one line as "NAME: NUMBER [unit]", with the semantics of extracting
// a word and then a long long from a string stream. Returns false for a
// line without a name or without a number.
bool ParseLine(const char* p, const char* end, Figure& figure) {
  while (p != end && IsBlank(*p)) ++p;
  const char* name_begin = p;
  while (p != end && !IsBlank(*p)) ++p;
  if (p == name_begin) {
    return false;
  }
  figure.name = name_begin;
  figure.name_length = static_cast<std::size_t>(p - name_begin - 1);  // drop the last char
  while (p != end && IsBlank(*p)) ++p;
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  if (p == end || *p < '0' || *p > '9') {
    return false;
  }
  // Accumulate as a negative number so that LLONG_MIN is representable.
  long long result = 0;
  bool overflow = false;
  for (; p != end && *p >= '0' && *p <= '9'; ++p) {
    const int digit = *p - '0';
    if (result < (LLONG_MIN + digit) / 10) {
      overflow = true;
    } else {
      result = result * 10 - digit;
    }
  }
  if (overflow) {
    figure.value = negative ? LLONG_MIN : LLONG_MAX;
  } else if (negative) {
    figure.value = result;
  } else {
    figure.value = result == LLONG_MIN ? LLONG_MAX : -result;
  }
  return true;
}

}  // namespace

MemInfo::MemInfo() : path_(kDefaultPath) {}

MemInfo::MemInfo(std::string path) : path_(std::move(path)) {}

void MemInfo::initialize() {
  const std::string text = ReadFile(path_);
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    const void* newline = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* line_end = newline != nullptr ? static_cast<const char*>(newline) : end;
    Figure figure;
    if (ParseLine(p, line_end, figure)) {
      // A name already present keeps its first value.
      info_.try_emplace(std::string(figure.name, figure.name_length), figure.value);
    }
    p = line_end == end ? end : line_end + 1;
  }
}

long long MemInfo::GetMemInfoSize(const std::string& name) {
  const auto it = info_.find(name);
  return it == info_.end() ? 0 : it->second;
}

bool MemInfo::IsMemorySufficient() {
  long long available;
  // Saturate instead of overflowing on figures no kernel writes.
  if (__builtin_add_overflow(GetMemInfoSize(MEMINFO_MEMFREE), GetMemInfoSize(MEMINFO_CACHED),
                             &available)) {
    available = GetMemInfoSize(MEMINFO_MEMFREE) < 0 ? LLONG_MIN : LLONG_MAX;
  }
  if (static_cast<double>(available) >
      static_cast<double>(GetMemInfoSize(MEMINFO_MEMTOTAL)) * 0.2) {
    return true;
  }
  return static_cast<double>(GetMemInfoSize(MEMINFO_SWAPFREE)) >
         static_cast<double>(GetMemInfoSize(MEMINFO_SWAPTOTAL)) * 0.33;
}

}  // namespace vexora
