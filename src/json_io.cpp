#include "vexora/json_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/reader.h>
#include <json/writer.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>

namespace vexora {
namespace {

// ---------------------------------------------------------------------------
// Strict validation. jsoncpp's reader, even in strict mode, accepts numbers
// such as "-01", "2." or "+1", raw control characters in strings, stops at a
// NUL byte and checks no UTF-8, so every text is first checked against the
// grammar of RFC 8259 here. The check is iterative: depth costs one byte of
// an array, not a stack frame.

// The end of the UTF-8 sequence that starts at `p`, a byte >= 0x80, or
// nullptr when it is not one (RFC 3629: shortest form only, no surrogates,
// nothing above U+10FFFF). The reader and the writer share this one rule.
const char* Utf8SequenceEnd(const char* p, const char* end) {
  const auto byte = [p](std::ptrdiff_t i) { return static_cast<unsigned char>(p[i]); };
  const unsigned char lead = byte(0);
  int length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // UTF-16 surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return nullptr;
  }
  if (end - p < length || byte(1) < low || byte(1) > high) {
    return nullptr;
  }
  for (int i = 2; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      return nullptr;
    }
  }
  return p + length;
}

bool IsUtf8(const char* p, const char* end) {
  while (p != end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
    } else if ((p = Utf8SequenceEnd(p, end)) == nullptr) {
      return false;
    }
  }
  return true;
}

class Validator {
 public:
  Validator(const char* begin, const char* end) : p_(begin), begin_(begin), end_(end) {}

  bool Run(std::string* error) {
    const bool ok = Document();
    if (!ok && error != nullptr) {
      *error = message_ + " at offset " + std::to_string(fail_at_ - begin_);
    }
    return ok;
  }

 private:
  bool Fail(const char* message) {
    if (message_.empty()) {
      message_ = message;
      fail_at_ = p_;
    }
    return false;
  }

  void SkipWhitespace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) {
      ++p_;
    }
  }

  bool Literal(const char* word) {
    const std::size_t length = std::strlen(word);
    if (static_cast<std::size_t>(end_ - p_) < length || std::memcmp(p_, word, length) != 0) {
      return Fail("invalid literal");
    }
    p_ += length;
    return true;
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  bool Number() {
    if (p_ != end_ && *p_ == '-') {
      ++p_;
    }
    if (p_ == end_ || !IsDigit(*p_)) {
      return Fail("invalid number");
    }
    if (*p_ == '0') {
      ++p_;
      if (p_ != end_ && IsDigit(*p_)) {
        return Fail("leading zero in number");
      }
    } else {
      while (p_ != end_ && IsDigit(*p_)) ++p_;
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !IsDigit(*p_)) {
        return Fail("digit expected after decimal point");
      }
      while (p_ != end_ && IsDigit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
        ++p_;
      }
      if (p_ == end_ || !IsDigit(*p_)) {
        return Fail("digit expected in exponent");
      }
      while (p_ != end_ && IsDigit(*p_)) ++p_;
    }
    return true;
  }

  // Four hex digits after "\u"; the code unit goes to `unit`.
  bool Hex4(unsigned& unit) {
    if (end_ - p_ < 4) {
      return Fail("incomplete \\u escape");
    }
    unit = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      const char c = *p_;
      unsigned digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return Fail("invalid \\u escape");
      }
      unit = unit * 16 + digit;
    }
    return true;
  }

  bool Utf8Sequence() {
    const char* next = Utf8SequenceEnd(p_, end_);
    if (next == nullptr) {
      return Fail("invalid UTF-8");
    }
    p_ = next;
    return true;
  }

  bool String() {
    ++p_;  // opening quote
    while (true) {
      if (p_ == end_) {
        return Fail("unterminated string");
      }
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) {
        return Fail("control character in string");
      }
      if (c >= 0x80) {
        if (!Utf8Sequence()) return false;
        continue;
      }
      if (c != '\\') {
        ++p_;
        continue;
      }
      ++p_;
      if (p_ == end_) {
        return Fail("unterminated string");
      }
      const char escape = *p_++;
      switch (escape) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u': {
          unsigned unit;
          if (!Hex4(unit)) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return Fail("lone low surrogate in \\u escape");
          }
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A lone high surrogate would decode to bytes that are not
            // UTF-8, and a later save would write a file this reader refuses.
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
              return Fail("unpaired high surrogate in \\u escape");
            }
            p_ += 2;
            if (!Hex4(unit)) return false;
            if (unit < 0xDC00 || unit > 0xDFFF) {
              return Fail("unpaired high surrogate in \\u escape");
            }
          }
          break;
        }
        default:
          --p_;
          return Fail("invalid escape in string");
      }
    }
  }

  // The grammar with an explicit stack of open containers: '[' or '{'.
  bool Document() {
    char stack[kMaxJsonDepth];
    int depth = 0;
    SkipWhitespace();
    while (true) {
      // A value is expected here.
      if (p_ == end_) {
        return Fail(depth == 0 && p_ == begin_ ? "empty document" : "value expected");
      }
      switch (*p_) {
        case '{':
        case '[': {
          if (depth == kMaxJsonDepth) {
            return Fail("nesting too deep");
          }
          const char open = *p_++;
          stack[depth++] = open;
          SkipWhitespace();
          const char close = open == '{' ? '}' : ']';
          if (p_ != end_ && *p_ == close) {
            ++p_;
            --depth;
            break;
          }
          if (open == '{') {
            if (!Key()) return false;
          }
          continue;  // the first value of the container
        }
        case '"':
          if (!String()) return false;
          break;
        case 't':
          if (!Literal("true")) return false;
          break;
        case 'f':
          if (!Literal("false")) return false;
          break;
        case 'n':
          if (!Literal("null")) return false;
          break;
        default:
          if (*p_ != '-' && !IsDigit(*p_)) {
            return Fail("value expected");
          }
          if (!Number()) return false;
          break;
      }
      // A value has ended: close containers or move to the next value.
      while (true) {
        SkipWhitespace();
        if (depth == 0) {
          if (p_ != end_) {
            return Fail("trailing content after the document");
          }
          return true;
        }
        const char open = stack[depth - 1];
        const char close = open == '{' ? '}' : ']';
        if (p_ == end_) {
          return Fail("unterminated array or object");
        }
        if (*p_ == close) {
          ++p_;
          --depth;
          continue;
        }
        if (*p_ != ',') {
          return Fail(open == '{' ? "',' or '}' expected" : "',' or ']' expected");
        }
        ++p_;
        SkipWhitespace();
        if (open == '{') {
          if (!Key()) return false;
        }
        break;  // the next value
      }
    }
  }

  // A member's key and its colon, leaving p_ at the value.
  bool Key() {
    if (p_ == end_ || *p_ != '"') {
      return Fail("string key expected");
    }
    if (!String()) return false;
    SkipWhitespace();
    if (p_ == end_ || *p_ != ':') {
      return Fail("':' expected");
    }
    ++p_;
    SkipWhitespace();
    return true;
  }

  const char* p_;
  const char* const begin_;
  const char* const end_;
  const char* fail_at_ = nullptr;
  std::string message_;
};

std::unique_ptr<Json::CharReader> NewReader() {
  Json::CharReaderBuilder builder;
  Json::Value& settings = builder.settings_;
  settings["allowComments"] = false;
  settings["allowTrailingCommas"] = false;
  settings["strictRoot"] = false;
  settings["allowDroppedNullPlaceholders"] = false;
  settings["allowNumericKeys"] = false;
  settings["allowSingleQuotes"] = false;
  settings["stackLimit"] = kMaxJsonDepth + 8;
  settings["failIfExtra"] = true;
  settings["rejectDupKeys"] = false;
  settings["allowSpecialFloats"] = false;
  settings["skipBom"] = false;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

std::string Write(const Json::Value& value, const char* indentation) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = indentation;
  builder["commentStyle"] = "None";
  builder["emitUTF8"] = true;
  builder["enableYAMLCompatibility"] = false;
  builder["dropNullPlaceholders"] = false;
  builder["useSpecialFloats"] = false;
  builder["precision"] = 17;
  builder["precisionType"] = "significant";
  std::ostringstream out;
  std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
  writer->write(value, &out);
  return out.str();
}

// jsoncpp's messages span lines ("* Line 1, Column 2\n  '...' is not a
// number.\n"); reasons are shown on one line.
std::string OneLine(const std::string& text) {
  std::string out;
  bool blank = false;
  for (const char c : text) {
    if (c == '\n' || c == ' ' || c == '\t') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  if (out.compare(0, 2, "* ") == 0) out.erase(0, 2);
  return out;
}

// Why `value` cannot be written as a text that reads back: ERANGE for an
// infinite number (jsoncpp writes one as 1e+9999, which no reader, this one
// included, takes back as a number), EILSEQ for a string or key that is not
// UTF-8 (strings are written with their bytes as they are, and the reader
// refuses such bytes); 0 when it can.
int UnwritableReason(const Json::Value& value) {
  if (value.isDouble()) {
    return std::isinf(value.asDouble()) ? ERANGE : 0;
  }
  if (value.isString()) {
    const char* begin = nullptr;
    const char* end = nullptr;
    value.getString(&begin, &end);
    return IsUtf8(begin, end) ? 0 : EILSEQ;
  }
  if (value.isArray() || value.isObject()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (value.isObject()) {
        const char* end = nullptr;
        const char* begin = it.memberName(&end);
        if (!IsUtf8(begin, end)) return EILSEQ;
      }
      if (const int reason = UnwritableReason(*it)) return reason;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// File helpers.

// Closes a descriptor without disturbing errno, for clean-up paths.
void CloseQuietly(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

bool ReadAll(int fd, std::string& text, std::size_t size_hint) {
  text.clear();
  text.reserve(size_hint + 1);
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        errno = 0;
        continue;
      }
      return false;
    }
    if (n == 0) {
      return true;
    }
    if (text.size() + static_cast<std::size_t>(n) > kMaxJsonFileSize) {
      return false;  // grew past the limit while being read
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

bool WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) {
        errno = 0;
        continue;
      }
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

struct SplitPath {
  std::string dir;   // "." when the path has no slash
  std::string base;  // the last component
};

SplitPath Split(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return {".", path};
  }
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Temporary files are ".NAME.tmp-" followed by a unique suffix, in the
// settings file's own directory so that the rename stays on one file system.
std::string TempPrefix(const std::string& base) { return "." + base + ".tmp-"; }

std::string UniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::ostringstream out;
  out << getpid() << '-' << counter.fetch_add(1, std::memory_order_relaxed) << '-' << std::hex
      << (static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 20));
  return out.str();
}

// Removes temporary files that a writer killed mid-save left behind. A
// writer holds an exclusive flock on its temporary file from creation to
// rename, and the kernel drops that lock when the writer dies, so a file
// whose lock can be taken belongs to nobody alive.
void RemoveStaleTempFiles(const SplitPath& where) {
  const int saved = errno;
  const std::string prefix = TempPrefix(where.base);
  DIR* dir = ::opendir(where.dir.c_str());
  if (dir == nullptr) {
    errno = saved;
    return;
  }
  const int dir_fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) {
      continue;
    }
    const int fd =
        ::openat(dir_fd, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      continue;
    }
    struct stat st {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_nlink > 0) {
      ::unlinkat(dir_fd, entry->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(dir);
  errno = saved;
}

// Creates and locks a new temporary file; returns its descriptor or -1.
int CreateTempFile(const SplitPath& where, mode_t mode, std::string& temp_path) {
  const std::string prefix = (where.dir == "/" ? "/" : where.dir + "/") + TempPrefix(where.base);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_path = prefix + UniqueSuffix();
    const int fd = ::open(temp_path.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode);
    if (fd < 0) {
      if (errno == EEXIST) {
        continue;
      }
      return -1;
    }
    // A concurrent clean-up may have taken the file for stale between the
    // open and the lock; then it is unlinked and another name is taken.
    struct stat st {};
    if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &st) != 0) {
      ::unlink(temp_path.c_str());
      CloseQuietly(fd);
      return -1;
    }
    if (st.st_nlink == 0) {
      CloseQuietly(fd);
      continue;
    }
    return fd;
  }
  errno = EEXIST;
  return -1;
}

bool FsyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  int rc = ::fsync(fd);
  if (rc != 0 && errno == EINVAL) {
    rc = 0;  // the file system cannot sync directories; nothing more to do
    errno = 0;
  }
  if (rc != 0) {
    CloseQuietly(fd);
    return false;
  }
  ::close(fd);
  return true;
}

}  // namespace

bool ParseJson(const std::string& text, Json::Value& out, std::string* error) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (!Validator(begin, end).Run(error)) {
    return false;
  }
  Json::Value value;
  std::string errors;
  bool ok;
  // jsoncpp converts numbers with the C library, which sets ERANGE for a
  // number out of range (refused below) and for one that underflows to 0
  // (accepted). Neither is a refusal by the system, so errno is kept as it
  // was.
  const int saved_errno = errno;
  try {
    ok = NewReader()->parse(begin, end, &value, &errors);
  } catch (const std::exception& e) {
    // Only reached for nesting beyond jsoncpp's stack limit, which the
    // validator already refuses; kept so that no text can throw from here.
    ok = false;
    errors = e.what();
  }
  errno = saved_errno;
  if (!ok) {
    if (error != nullptr) {
      *error = OneLine(errors);
    }
    return false;
  }
  out.swap(value);
  return true;
}

bool ReadJsonFile(const std::string& path, Json::Value& out, std::string* error) {
  errno = 0;
  const auto fail = [error](const char* what) {
    if (error != nullptr) {
      // strerror_r, not strerror: the text of an unknown errno would live
      // in a buffer shared with other threads. (GNU form: returns the text.)
      char text[128];
      *error = errno != 0 ? std::string(what) + ": " + strerror_r(errno, text, sizeof text) : what;
    }
    return false;
  };
  // O_NONBLOCK keeps the open of a FIFO without a writer from blocking.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    return fail("cannot open");
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    CloseQuietly(fd);
    return fail("cannot stat");
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;  // what read() answers for a directory
    return fail("cannot read");
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxJsonFileSize) {
    ::close(fd);
    return fail("file larger than 16 MiB");
  }
  std::string text;
  const bool read_ok = ReadAll(fd, text, static_cast<std::size_t>(st.st_size));
  if (!read_ok) {
    CloseQuietly(fd);
    return fail(errno != 0 ? "cannot read" : "file larger than 16 MiB");
  }
  ::close(fd);
  std::string parse_error;
  if (!ParseJson(text, out, &parse_error)) {
    if (error != nullptr) {
      *error = "not valid JSON: " + parse_error;
    }
    return false;
  }
  return true;
}

bool WriteJsonFile(const std::string& path, const Json::Value& value) {
  errno = 0;
  if (const int reason = UnwritableReason(value)) {
    errno = reason;  // the file would not read back
    return false;
  }
  const std::string text = JsonToStyledString(value);
  const SplitPath where = Split(path);
  if (where.base.empty()) {
    errno = EISDIR;  // a path ending in "/" names a directory
    return false;
  }
  RemoveStaleTempFiles(where);

  struct stat old {};
  const bool replacing = ::stat(path.c_str(), &old) == 0;
  if (!replacing && errno != ENOENT) {
    return false;
  }
  errno = 0;

  std::string temp_path;
  // Start narrow when replacing; the old bits are applied below, and the
  // umask must not narrow them.
  const int fd = CreateTempFile(where, replacing ? 0600 : 0666, temp_path);
  if (fd < 0) {
    return false;
  }
  const auto abandon = [&]() {
    const int saved = errno;
    ::close(fd);
    ::unlink(temp_path.c_str());
    errno = saved;
    return false;
  };
  if (replacing) {
    if (::geteuid() == 0 && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0) {
      return abandon();
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
      return abandon();
    }
  }
  if (!WriteAll(fd, text) || ::fsync(fd) != 0) {
    return abandon();
  }
  // The descriptor, and with it the lock that marks the file as in use,
  // stays open until the rename is done.
  if (::rename(temp_path.c_str(), path.c_str()) != 0) {
    return abandon();
  }
  if (::close(fd) != 0) {
    return false;  // the data was already flushed by fsync; report anyway
  }
  if (!FsyncDirectory(where.dir)) {
    return false;
  }
  errno = 0;
  return true;
}

std::string JsonToString(const Json::Value& value) { return Write(value, ""); }

std::string JsonToStyledString(const Json::Value& value) { return Write(value, "    ") + "\n"; }

bool JsonDocument::fromFile(const std::string& path) {
  Json::Value value;
  if (!ReadJsonFile(path, value) || !value.isObject()) {
    return false;
  }
  swap(value);
  return true;
}

bool JsonDocument::toFile(const std::string& path) const { return WriteJsonFile(path, *this); }

}  // namespace vexora
