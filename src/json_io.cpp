#include "vexora/json_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "json_files.h"
#include "json_writer.h"
#include "posix_io.h"
#include "utf8.h"

namespace vexora {
namespace {

using detail::CloseQuietly;
using detail::Split;
using detail::SplitPath;
using detail::WriteAll;

// Walks a document for what would keep its text from reading back, and
// counts its values the way the reader counts them (every value, containers
// and the document itself included). The walk stops at the first refusal,
// so it never recurses deeper than one level past the reader's limit.
class WritabilityCheck {
 public:
  // 0 when `value` can be written, else why not (see WriteJsonFile).
  int Run(const Json::Value& value) { return Visit(value, 0); }
  std::size_t values() const { return values_; }

 private:
  int Visit(const Json::Value& value, int depth) {
    ++values_;
    switch (value.type()) {
      case Json::realValue: {
        // jsoncpp would write an infinity as 1e+9999 and NaN as null: the
        // first reads back as nothing, the second as another value.
        const double number = value.asDouble();
        return std::isinf(number) ? ERANGE : std::isnan(number) ? EDOM : 0;
      }
      case Json::stringValue: {
        // Strings are written with their bytes as they are.
        const char* begin = nullptr;
        const char* end = nullptr;
        value.getString(&begin, &end);
        return detail::IsUtf8(begin, end) ? 0 : EILSEQ;
      }
      case Json::arrayValue:
      case Json::objectValue:
        if (depth == kMaxJsonDepth) {
          return EOVERFLOW;
        }
        for (auto it = value.begin(); it != value.end(); ++it) {
          if (value.isObject()) {
            const char* end = nullptr;
            const char* begin = it.memberName(&end);
            if (!detail::IsUtf8(begin, end)) return EILSEQ;
          }
          if (const int reason = Visit(*it, depth + 1)) return reason;
        }
        return 0;
      default:
        return 0;
    }
  }

  std::size_t values_ = 0;
};

// Temporary files are ".NAME.tmp-" followed by a unique suffix, in the
// settings file's own directory so that the rename stays on one file system.
std::string TempPrefix(const std::string& base) { return "." + base + ".tmp-"; }

std::string UniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // snprintf, not a stream: the name must not follow the global C++ locale.
  char suffix[64];
  (void)std::snprintf(suffix, sizeof suffix, "%ld-%u-%llx", static_cast<long>(::getpid()),
                      counter.fetch_add(1, std::memory_order_relaxed),
                      static_cast<unsigned long long>(now.tv_nsec) ^
                          (static_cast<unsigned long long>(now.tv_sec) << 20));
  return suffix;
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

// The text WriteJsonFile writes for `value`, or why it would not read back.
int RenderForFile(const Json::Value& value, std::string& text, const char*& why) {
  WritabilityCheck check;
  if (const int reason = check.Run(value)) {
    switch (reason) {
      case ERANGE:
        why = "it holds an infinite number";
        break;
      case EDOM:
        why = "it holds a number that is NaN";
        break;
      case EILSEQ:
        why = "it holds a string or member name that is not valid UTF-8";
        break;
      default:
        why = "it is nested deeper than 128 arrays and objects";
        break;
    }
    return reason;
  }
  text = JsonToStyledString(value);
  if (text.size() > kMaxJsonFileSize) {
    why = "its text would be larger than 16 MiB";
    return EFBIG;
  }
  if (check.values() > MaxJsonValues(text.size())) {
    why = "it holds too many values for the size of its text";
    return EOVERFLOW;
  }
  return 0;
}

}  // namespace

int JsonFileRefusal(const Json::Value& value, std::string* why) {
  std::string text;
  const char* reason = "";
  const int refusal = RenderForFile(value, text, reason);
  if (why != nullptr) {
    *why = reason;
  }
  return refusal;
}

bool ReadJsonFile(const std::string& path, Json::Value& out, std::string* error) {
  return detail::ReadJsonFileAt(path, out, error, true);
}

bool detail::ReadJsonFileText(const std::string& path, std::string& text, std::string* error,
                              bool follow_links) {
  errno = 0;
  const auto fail = [error](const char* what) {
    if (error != nullptr) {
      // strerror_r, not strerror: the text of an unknown errno would live
      // in a buffer shared with other threads. (GNU form: returns the text.)
      char buffer[128];
      *error =
          errno != 0 ? std::string(what) + ": " + strerror_r(errno, buffer, sizeof buffer) : what;
    }
    return false;
  };
  // O_NONBLOCK keeps the open of a FIFO without a writer from blocking.
  const int fd = ::open(
      path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW));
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
  const bool read_ok =
      detail::ReadAll(fd, text, static_cast<std::size_t>(st.st_size), kMaxJsonFileSize);
  if (!read_ok) {
    CloseQuietly(fd);
    return fail(errno != 0 ? "cannot read" : "file larger than 16 MiB");
  }
  ::close(fd);
  return true;
}

bool detail::ReadJsonFileAt(const std::string& path, Json::Value& out, std::string* error,
                            bool follow_links, std::string* text_out) {
  std::string text;
  if (!ReadJsonFileText(path, text, error, follow_links)) {
    return false;
  }
  std::string parse_error;
  if (!ParseJson(text, out, &parse_error)) {
    if (error != nullptr) {
      *error = "not valid JSON: " + parse_error;
    }
    return false;
  }
  if (text_out != nullptr) {
    text_out->swap(text);
  }
  return true;
}

bool WriteJsonFile(const std::string& path, const Json::Value& value, int* sync_error) {
  bool refused = false;
  return detail::WriteJsonFileAt(path, value, sync_error, refused, nullptr);
}

bool detail::WriteJsonFileAt(const std::string& path, const Json::Value& value, int* sync_error,
                             bool& refused, std::string* text_out) {
  errno = 0;
  refused = false;
  if (sync_error != nullptr) {
    *sync_error = 0;
  }
  std::string text;
  const char* why = "";
  if (const int reason = RenderForFile(value, text, why)) {
    errno = reason;  // the file would not read back
    refused = true;
    return false;
  }
  const SplitPath where = Split(path);
  if (where.base.empty()) {
    errno = EISDIR;  // a path ending in "/" names a directory
    return false;
  }
  struct stat old {};
  const bool replacing = ::lstat(path.c_str(), &old) == 0;
  if (!replacing && errno != ENOENT) {
    return false;
  }
  if (replacing && S_ISLNK(old.st_mode)) {
    // Replacing the link would turn whatever it points to into a file of
    // the writer's, and following it would let whoever planted it choose
    // which file is rewritten.
    errno = ELOOP;
    return false;
  }
  errno = 0;
  // Everything that can fail for want of a right is done before the
  // rename, the directory's opening included, so that a failure always
  // means "the old file is as it was".
  const int dir_fd = ::open(where.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    return false;
  }
  RemoveStaleTempFiles(where);

  std::string temp_path;
  // Start narrow when replacing; the old bits are applied below, and the
  // umask must not narrow them.
  const int fd = CreateTempFile(where, replacing ? 0600 : 0666, temp_path);
  if (fd < 0) {
    CloseQuietly(dir_fd);
    return false;
  }
  const auto abandon = [&]() {
    const int saved = errno;
    ::close(fd);
    ::unlink(temp_path.c_str());
    ::close(dir_fd);
    errno = saved;
    return false;
  };
  if (replacing) {
    if (::geteuid() == 0) {
      if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
          ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        return abandon();
      }
    } else if (old.st_gid != ::getegid() && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // A member of the file's group keeps the group, so that the programs
      // reading through it still can. Anyone else cannot give the file away;
      // it then has the writer's group, as any file the writer creates.
      errno = 0;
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
  // fsync has flushed and reported the data already: a late error from
  // close cannot undo the rename, so it changes nothing of the outcome.
  ::close(fd);
  int synced = ::fsync(dir_fd);
  if (synced != 0 && errno == EINVAL) {
    synced = 0;  // the file system cannot sync directories; nothing more to do
  }
  const int sync_errno = synced == 0 ? 0 : errno;
  ::close(dir_fd);
  if (sync_error != nullptr) {
    *sync_error = sync_errno;
  }
  if (text_out != nullptr) {
    text_out->swap(text);
  }
  errno = sync_errno;
  return true;
}

std::string JsonToString(const Json::Value& value) { return detail::CompactText(value); }

std::string JsonToStyledString(const Json::Value& value) { return detail::StyledText(value); }

}  // namespace vexora
