// The lock of a JSON file: its lock file's rights, the bounded wait, and
// who holds it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "file/lock.h"
#include "os/posix_io.h"
#include "vexora/json_file.h"

namespace vexora {
namespace {

using detail::Call;
using detail::ErrorText;
using detail::Open;
using detail::Result;
using detail::Sys;

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

detail::FileLock::~FileLock() = default;

namespace {

// The rights the lock file of a JSON file is to have: those who may write
// the file may take its lock, and nobody else may, since flock needs only a
// read-only descriptor and a lock that anyone can hold blocks every writer.
// Read and write for the owner; for the group too when the group may write
// the file, or, while there is no file, create it in its directory; none
// for others. `file` is the file's stat, or its directory's when it is
// missing.
mode_t LockMode(const struct stat& file) {
  return S_IRUSR | S_IWUSR | ((file.st_mode & S_IWGRP) != 0 ? S_IRGRP | S_IWGRP : 0);
}

// The owner, group and rights of the file (or, when it is missing, of its
// directory) that the lock file follows.
Result RightsModel(const std::string& path, struct stat& out) {
  // Not followed: a link planted at the file's place must not choose who
  // owns the lock (every writer refuses to replace a link anyway).
  Result looked = Call("lstat", [&] { return Sys().lstat(path.c_str(), &out); });
  if (looked.ok()) return looked;
  if (looked.error != ENOENT) return looked;
  looked = Call("stat", [&] { return Sys().stat(detail::Split(path).dir.c_str(), &out); });
  if (!looked.ok()) return looked;
  // A new file belongs to its creator; only its group may come from the
  // directory, which the system decides.
  out.st_uid = ::geteuid();
  out.st_gid = ::getegid();
  return {};
}

// Gives the open lock file `fd` the owner, group and rights that `model`
// calls for, as far as this process may: root all of them, the lock
// file's owner its rights and a group of its own. A lock file just created
// must get them (the umask must not narrow the group's rights, and root's
// must go to the file's owner), so there a refusal is the result; for an
// older one the result is whether it then shuts others out.
Result Protect(int fd, const struct stat& lock, const struct stat& model, bool created,
               bool& others_shut_out) {
  const mode_t wanted = LockMode(model);
  const bool root = ::geteuid() == 0;
  const bool owner = root || lock.st_uid == ::geteuid();
  Result result;
  if (root && (lock.st_uid != model.st_uid || lock.st_gid != model.st_gid)) {
    result = Call("fchown", [&] { return Sys().fchown(fd, model.st_uid, model.st_gid); });
  } else if (owner && lock.st_gid != model.st_gid) {
    // Best effort: only a member of the file's group can give it the group.
    (void)Call("fchown", [&] { return Sys().fchown(fd, static_cast<uid_t>(-1), model.st_gid); });
  }
  mode_t mode = lock.st_mode & 07777;
  if (result.ok() && owner && mode != wanted) {
    result = Call("fchmod", [&] { return Sys().fchmod(fd, wanted); });
    if (result.ok()) mode = wanted;
  }
  others_shut_out = (mode & S_IRWXO) == 0;
  return created ? result : Result{};
}

// Who holds an flock on the open file `fd`, from /proc/locks:
// "process PID (NAME)", or "" when that cannot be told.
std::string HolderOf(int fd) {
  struct stat st {};
  std::string locks;
  // The table has a line a lock; a machine with more than a few thousand
  // locks at once shows the first of them.
  constexpr std::size_t kMaxLocksText = 1 << 20;
  if (!Call("fstat", [&] { return Sys().fstat(fd, &st); }).ok() ||
      !detail::ReadFileToString("/proc/locks", O_RDONLY | O_CLOEXEC, locks, kMaxLocksText).ok()) {
    return "";
  }
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF": the holder's pid,
  // then the device (major:minor, in hexadecimal) and inode of the file.
  char device[64];
  (void)std::snprintf(device, sizeof device, "%x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
  std::size_t at = 0;
  while (at < locks.size()) {
    std::size_t end = locks.find('\n', at);
    if (end == std::string::npos) end = locks.size();
    const std::string line = locks.substr(at, end - at);
    at = end + 1;
    // The blank-separated fields; "->" marks a waiter, which has one field
    // more before the kind and holds nothing.
    std::vector<std::string> fields;
    for (std::size_t f = 0; f < line.size();) {
      const std::size_t start = line.find_first_not_of(" \t", f);
      if (start == std::string::npos) break;
      const std::size_t stop = std::min(line.find_first_of(" \t", start), line.size());
      fields.push_back(line.substr(start, stop - start));
      f = stop;
    }
    if (fields.size() < 6 || fields[1] != "FLOCK" || fields[5] != device ||
        fields[4].find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const std::string& pid = fields[4];
    std::string holder = "process " + pid;
    std::string name;
    if (detail::ReadFileToString("/proc/" + pid + "/comm", O_RDONLY | O_CLOEXEC, name, 64).ok()) {
      while (!name.empty() && name.back() == '\n') name.pop_back();
      holder += " (" + name + ")";
    }
    return holder;
  }
  return "";
}

}  // namespace

Result detail::FileLock::Acquire(const std::string& path, const JsonLockWait* wait) {
  const std::string lock_path = JsonLockPath(path);
  const auto fail = [&](const std::string& what, Result result) {
    result.reason = what + ": " + ErrorText(result.error);
    return result;
  };
  struct stat model {};
  if (const Result modelled = RightsModel(path, model); !modelled.ok()) {
    return fail("cannot create lock file " + Quoted(lock_path), modelled);
  }
  // Read-only suffices for flock, and lets an existing lock file be used
  // where it cannot be written. O_NOFOLLOW keeps a planted link from
  // making a writer create a file elsewhere; O_NONBLOCK keeps a FIFO
  // planted there from blocking the open.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  bool created = false;
  while (true) {
    Result opened = Open(lock_path.c_str(), kFlags | O_CREAT | O_EXCL, 0600, fd_);
    if (opened.ok()) {
      created = true;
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
  if (const Result statted = Call("fstat", [&] { return Sys().fstat(fd_.get(), &st); });
      !statted.ok()) {
    return fail("cannot open lock file " + Quoted(lock_path), statted);
  }
  if (!S_ISREG(st.st_mode)) {
    return {ENOLCK, "fstat", "cannot lock " + Quoted(lock_path) + ": it is not a regular file"};
  }
  // A lock file that others can open (one made before its rights were
  // kept, or one this process may not narrow) still serves, but whoever
  // holds it may hold it for ever: then no wait is without end.
  bool others_shut_out = false;
  if (const Result kept = Protect(fd_.get(), st, model, created, others_shut_out); !kept.ok()) {
    return fail("cannot create lock file " + Quoted(lock_path), kept);
  }
  double limit = wait != nullptr ? wait->seconds : kJsonLockWaitSeconds;
  if (!(limit >= 0) && !others_shut_out) limit = kJsonLockWaitSeconds;
  const int fd = fd_.get();
  // flock has no timeout of its own: the wait polls, at first often (a
  // writer holds the lock for milliseconds), then every 10 ms.
  const auto start = std::chrono::steady_clock::now();
  auto pause = std::chrono::microseconds(500);
  bool told = false;
  while (true) {
    const Result locked = Call("flock", [fd] { return Sys().flock(fd, LOCK_EX | LOCK_NB); });
    if (locked.ok()) {
      return {};
    }
    if (locked.error != EWOULDBLOCK) {
      return fail("cannot lock " + Quoted(lock_path), locked);
    }
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (limit >= 0 && waited >= limit) {
      const std::string holder = HolderOf(fd);
      char seconds[32];
      (void)std::snprintf(seconds, sizeof seconds, "%g", limit);
      return {EWOULDBLOCK, "flock",
              std::string("gave up waiting ") + seconds + " s for the lock on " +
                  Quoted(lock_path) + (holder.empty() ? "" : ", held by " + holder)};
    }
    if (!told && waited >= 1.0 && wait != nullptr && wait->waiting) {
      told = true;
      wait->waiting(lock_path);
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
}

std::string JsonLockHolder(const std::string& path) {
  detail::Fd fd;
  if (!Open(JsonLockPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
            0, fd)
           .ok()) {
    return "";
  }
  return HolderOf(fd.get());
}

std::string JsonLockPath(const std::string& path) { return path + ".lock"; }

}  // namespace vexora
