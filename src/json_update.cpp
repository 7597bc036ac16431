// The locked read-modify-write of a JSON file, shared by the settings store's
// Save and by vexora-settings, so that a service program and an
// administrator changing one file at once both keep their changes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "json_files.h"
#include "posix_io.h"
#include "vexora/json_io.h"

namespace vexora {
namespace {

using detail::Check;
using detail::ErrorText;
using detail::IoResult;
using detail::Open;
using detail::Sys;

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

JsonUpdateResult Failed(JsonUpdateStatus status, int error, std::string detail) {
  JsonUpdateResult result;
  result.status = status;
  result.error = error;
  result.detail = std::move(detail);
  return result;
}

}  // namespace

detail::FileLock::~FileLock() = default;

bool detail::FileLock::Acquire(const std::string& path, std::string& detail,
                               const JsonLockWait* wait) {
  const std::string lock_path = JsonLockPath(path);
  const auto fail = [&](const std::string& what, const IoResult& result) {
    detail = what + ": " + ErrorText(result.error);
    errno = result.error;
    return false;
  };
  // Read-only suffices for flock, and lets an existing lock file be used
  // where it cannot be written. O_NOFOLLOW keeps a planted link from
  // making a writer create a file elsewhere; O_NONBLOCK keeps a FIFO
  // planted there from blocking the open.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  while (true) {
    IoResult opened = Open(lock_path.c_str(), kFlags | O_CREAT | O_EXCL, 0644, fd_);
    if (opened.ok()) {
      // Every writer of the file must be able to open its lock: the bits
      // are 0644 whatever the creator's umask.
      const IoResult bits = Check("fchmod", [&] { return Sys().fchmod(fd_.get(), 0644); });
      if (!bits.ok()) {
        return fail("cannot create lock file " + Quoted(lock_path), bits);
      }
      break;
    }
    if (opened.error != EEXIST) {
      return fail("cannot create lock file " + Quoted(lock_path), opened);
    }
    opened = Open(lock_path.c_str(), kFlags, 0, fd_);
    if (opened.ok()) {
      break;
    }
    if (opened.error != ENOENT) {  // ENOENT: removed meanwhile, create it anew
      return fail("cannot open lock file " + Quoted(lock_path), opened);
    }
  }
  struct stat st {};
  if (const IoResult statted = Check("fstat", [&] { return Sys().fstat(fd_.get(), &st); });
      !statted.ok()) {
    return fail("cannot open lock file " + Quoted(lock_path), statted);
  }
  if (!S_ISREG(st.st_mode)) {
    detail = "cannot lock " + Quoted(lock_path) + ": it is not a regular file";
    errno = ENOLCK;
    return false;
  }
  const int fd = fd_.get();
  if (wait == nullptr || (wait->seconds < 0 && !wait->waiting)) {
    if (const IoResult locked = Check("flock", [fd] { return Sys().flock(fd, LOCK_EX); });
        !locked.ok()) {
      return fail("cannot lock " + Quoted(lock_path), locked);
    }
    return true;
  }
  // A bounded or reported wait polls: flock has no timeout of its own.
  const auto start = std::chrono::steady_clock::now();
  bool told = false;
  while (true) {
    const IoResult locked = Check("flock", [fd] { return Sys().flock(fd, LOCK_EX | LOCK_NB); });
    if (locked.ok()) {
      return true;
    }
    if (locked.error != EWOULDBLOCK) {
      return fail("cannot lock " + Quoted(lock_path), locked);
    }
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (wait->seconds >= 0 && waited >= wait->seconds) {
      detail = "gave up waiting for the lock on " + Quoted(lock_path);
      errno = EWOULDBLOCK;
      return false;
    }
    if (!told && waited >= 1.0 && wait->waiting) {
      told = true;
      wait->waiting(lock_path);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string JsonLockPath(const std::string& path) { return path + ".lock"; }

namespace {

// The part of UpdateJsonFile that runs under the lock.
JsonUpdateResult UpdateLocked(const std::string& path, const JsonChange& change) {
  // A link is refused before anything is read through it: replacing it
  // would turn the file it names into a file of this writer's.
  struct stat st {};
  if (Check("lstat", [&] { return Sys().lstat(path.c_str(), &st); }).ok() && S_ISLNK(st.st_mode)) {
    return Failed(JsonUpdateStatus::kCannotWrite, ELOOP, ErrorText(ELOOP));
  }
  Json::Value current(Json::objectValue);
  std::string detail;
  if (detail::ReadJsonFileAt(path, current, &detail, false)) {
    if (!current.isObject()) {
      return Failed(JsonUpdateStatus::kCannotRead, 0, "the document is not a JSON object");
    }
  } else if (errno != ENOENT) {
    return Failed(JsonUpdateStatus::kCannotRead, errno, detail);
  }
  Json::Value changed = current;
  // A missing file reads as an empty object, so a change that leaves it
  // empty creates no file either.
  if (!change(changed) || changed == current) {
    return {};
  }
  int sync_error = 0;
  const char* refusal = nullptr;
  if (!detail::WriteJsonFileAt(path, changed, &sync_error, refusal)) {
    const int error = errno;
    if (refusal != nullptr) {
      return Failed(JsonUpdateStatus::kRefused, error,
                    std::string("the changed document would not load again: ") + refusal);
    }
    return Failed(JsonUpdateStatus::kCannotWrite, error, ErrorText(error));
  }
  JsonUpdateResult result;
  result.status = JsonUpdateStatus::kWritten;
  result.error = sync_error;
  if (sync_error != 0) {
    result.detail = "the directory sync failed (" + ErrorText(sync_error) +
                    "): a power loss may bring back the old file";
  }
  return result;
}

}  // namespace

JsonUpdateResult UpdateJsonFile(const std::string& path, const JsonChange& change) {
  return UpdateJsonFile(path, change, JsonLockWait{});
}

JsonUpdateResult UpdateJsonFile(const std::string& path, const JsonChange& change,
                                const JsonLockWait& wait) {
  const int saved_errno = errno;
  JsonUpdateResult result;
  {
    detail::FileLock lock;
    std::string detail;
    if (!lock.Acquire(path, detail, &wait)) {
      result = Failed(JsonUpdateStatus::kCannotLock, errno, detail);
    } else {
      result = UpdateLocked(path, change);
    }
  }
  errno = saved_errno;
  return result;
}

}  // namespace vexora
