// A preloaded library (LD_PRELOAD) for the real-disk recordings
// (realdisk.py): it counts the calls of a save that change or sync the file
// system under test, and can make the file system commit its journal just
// before one of them, or before every one, as the journal's timer or
// another process's sync would at any moment of a real save.
//
// Environment (all optional but the first):
//   VEXORA_INJECT_DIR    the mount point of the file system under test; only
//                        calls on that file system count
//   VEXORA_INJECT_AT     "N": a commit just before the N-th counted call
//                        (from 1); "every": before each one; unset: none
//   VEXORA_INJECT_CALLS  a file to which each counted call is appended as a
//                        line "N NAME"
//   VEXORA_INJECT_NO_LINKS  "1": link() and linkat() on that file system
//                        fail with EPERM, as on a file system without hard
//                        links
//
// A commit: on btrfs a transaction commit (BTRFS_IOC_START_SYNC, then
// BTRFS_IOC_WAIT_SYNC: what its commit timer does, with no writeback of
// dirty data); elsewhere one byte rewritten in the file DIR/commit-probe,
// which the run made, and that file fsynced: ext4's fsync commits the
// running journal transaction, xfs's forces its log, and with them every
// change of the save made so far, without writing back the save's own
// delayed data. A commit that fails ends the process (exit 86), so a
// recording never stands for a timing it did not have.
// Both the plain calls and their 64-bit-offset names are defined below, so
// the plain ones must not be renamed to the others.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct State {
  bool active = false;
  dev_t dev = 0;
  bool btrfs = false;
  int dir_fd = -1;
  int probe_fd = -1;
  long at = 0;  // 0: no commit; -1: every call
  bool no_links = false;
  std::string calls_file;
  std::atomic<long> counted{0};
  // Descriptors on the file system opened for writing (their close counts).
  bool writable[4096] = {};
};

State& St() {
  static State state;
  return state;
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

[[noreturn]] void Die(const char* what) {
  const int error = errno;
  char line[256];
  const int n =
      std::snprintf(line, sizeof line, "commit_injector: %s: %s\n", what, std::strerror(error));
  if (n > 0) (void)!::write(2, line, static_cast<std::size_t>(n));
  _exit(86);
}

void Commit() {
  State& s = St();
  if (s.btrfs) {
    __u64 transid = 0;
    if (ioctl(s.dir_fd, BTRFS_IOC_START_SYNC, &transid) != 0) Die("BTRFS_IOC_START_SYNC");
    if (ioctl(s.dir_fd, BTRFS_IOC_WAIT_SYNC, &transid) != 0) Die("BTRFS_IOC_WAIT_SYNC");
    return;
  }
  static const auto pwrite_next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  static const auto fsync_next = Next<int (*)(int)>("fsync");
  static char byte = 'a';
  byte = byte == 'z' ? 'a' : static_cast<char>(byte + 1);
  if (pwrite_next(s.probe_fd, &byte, 1, 0) != 1) Die("pwrite commit-probe");
  if (fsync_next(s.probe_fd) != 0) Die("fsync commit-probe");
}

__attribute__((constructor)) void Start() {
  State& s = St();
  const char* dir = std::getenv("VEXORA_INJECT_DIR");
  if (dir == nullptr || *dir == '\0') return;
  s.dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  struct statfs fs {};
  if (s.dir_fd < 0 || fstat(s.dir_fd, &st) != 0 || fstatfs(s.dir_fd, &fs) != 0) Die(dir);
  s.dev = st.st_dev;
  s.btrfs = fs.f_type == BTRFS_SUPER_MAGIC;
  const char* at = std::getenv("VEXORA_INJECT_AT");
  if (at != nullptr && std::strcmp(at, "every") == 0) {
    s.at = -1;
  } else if (at != nullptr && *at != '\0') {
    s.at = std::strtol(at, nullptr, 10);
  }
  const char* no_links = std::getenv("VEXORA_INJECT_NO_LINKS");
  s.no_links = no_links != nullptr && std::strcmp(no_links, "1") == 0;
  const char* calls = std::getenv("VEXORA_INJECT_CALLS");
  if (calls != nullptr) s.calls_file = calls;
  if (s.at != 0 && !s.btrfs) {
    s.probe_fd = openat(s.dir_fd, "commit-probe", O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (s.probe_fd < 0) Die("commit-probe");
  }
  s.active = true;
}

bool OnFsFd(int fd) {
  struct stat st {};
  return fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == St().dev;
}

// Whether `path` (relative to `dir`) names something on the file system:
// the path itself, or its directory where it does not exist yet.
bool OnFsPath(int dir, const char* path) {
  if (path == nullptr) return false;
  struct stat st {};
  if (fstatat(dir, path, &st, AT_SYMLINK_NOFOLLOW) == 0) return st.st_dev == St().dev;
  std::string parent = path;
  const std::size_t slash = parent.rfind('/');
  parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
  return fstatat(dir, parent.c_str(), &st, 0) == 0 && st.st_dev == St().dev;
}

// Counts one call on the file system, and commits before it when asked.
void Count(const char* name) {
  State& s = St();
  const int saved = errno;
  const long n = ++s.counted;
  if (!s.calls_file.empty()) {
    // The real calls: the list is no call of the save's.
    static const auto openat_next = Next<int (*)(int, const char*, int, mode_t)>("openat");
    static const auto write_next = Next<ssize_t (*)(int, const void*, size_t)>("write");
    static const auto close_next = Next<int (*)(int)>("close");
    const int fd = openat_next(AT_FDCWD, s.calls_file.c_str(),
                               O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) Die("VEXORA_INJECT_CALLS");
    char line[128];
    const int len = std::snprintf(line, sizeof line, "%ld %s\n", n, name);
    if (len <= 0 || write_next(fd, line, static_cast<std::size_t>(len)) != len) Die("write calls");
    close_next(fd);
  }
  if (s.at == -1 || s.at == n) Commit();
  errno = saved;
}

bool Writing(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

// A descriptor number can come back from a call not taken here: only a
// counted open marks it.
void Opened(int fd, bool counted) {
  if (fd >= 0 && fd < 4096) St().writable[fd] = counted;
}

template <typename F>
int DoOpen(const char* name, F next, int dir, const char* path, int flags, mode_t mode) {
  const bool counted = St().active && Writing(flags) && OnFsPath(dir, path);
  if (counted) Count(name);
  const int fd = next(dir, path, flags, mode);
  if (St().active) Opened(fd, counted);
  return fd;
}

mode_t ModeOf(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  static const auto next = Next<int (*)(int, const char*, int, mode_t)>("openat");
  return DoOpen("open", next, AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  static const auto next = Next<int (*)(int, const char*, int, mode_t)>("openat64");
  return DoOpen("open", next, AT_FDCWD, path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  static const auto next = Next<int (*)(int, const char*, int, mode_t)>("openat");
  return DoOpen("openat", next, dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  static const auto next = Next<int (*)(int, const char*, int, mode_t)>("openat64");
  return DoOpen("openat", next, dir, path, flags, mode);
}

#define VEXORA_FD_CALL(ret, name, params, args, fd)      \
  ret name params {                                      \
    static const auto next = Next<ret(*) params>(#name); \
    if (St().active && OnFsFd(fd)) Count(#name);         \
    return next args;                                    \
  }

VEXORA_FD_CALL(ssize_t, write, (int fd, const void* b, size_t n), (fd, b, n), fd)
VEXORA_FD_CALL(ssize_t, pwrite, (int fd, const void* b, size_t n, off_t o), (fd, b, n, o), fd)
VEXORA_FD_CALL(ssize_t, pwrite64, (int fd, const void* b, size_t n, off64_t o), (fd, b, n, o), fd)
VEXORA_FD_CALL(ssize_t, writev, (int fd, const struct iovec* v, int n), (fd, v, n), fd)
VEXORA_FD_CALL(int, ftruncate, (int fd, off_t n), (fd, n), fd)
VEXORA_FD_CALL(int, ftruncate64, (int fd, off64_t n), (fd, n), fd)
VEXORA_FD_CALL(int, fallocate, (int fd, int m, off_t o, off_t n), (fd, m, o, n), fd)
VEXORA_FD_CALL(int, fsync, (int fd), (fd), fd)
VEXORA_FD_CALL(int, fdatasync, (int fd), (fd), fd)
VEXORA_FD_CALL(int, fchmod, (int fd, mode_t m), (fd, m), fd)
VEXORA_FD_CALL(int, fchown, (int fd, uid_t u, gid_t g), (fd, u, g), fd)
VEXORA_FD_CALL(int, fsetxattr, (int fd, const char* k, const void* v, size_t n, int f),
               (fd, k, v, n, f), fd)
VEXORA_FD_CALL(int, fremovexattr, (int fd, const char* k), (fd, k), fd)

int close(int fd) {
  static const auto next = Next<int (*)(int)>("close");
  State& s = St();
  if (s.active && fd >= 0 && fd < 4096 && s.writable[fd]) {
    s.writable[fd] = false;
    Count("close");
  }
  return next(fd);
}

int rename(const char* from, const char* to) {
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  if (St().active && OnFsPath(AT_FDCWD, from)) Count("rename");
  return next(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  if (St().active && OnFsPath(from_dir, from)) Count("renameat");
  return next(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  static const auto next = Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  if (St().active && OnFsPath(from_dir, from)) Count("renameat2");
  return next(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) {
  static const auto next = Next<int (*)(const char*, const char*)>("link");
  if (St().active && OnFsPath(AT_FDCWD, from)) {
    Count("link");
    if (St().no_links) {
      errno = EPERM;
      return -1;
    }
  }
  return next(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  static const auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
  if (St().active && OnFsPath(from_dir, from)) {
    Count("linkat");
    if (St().no_links) {
      errno = EPERM;
      return -1;
    }
  }
  return next(from_dir, from, to_dir, to, flags);
}

int unlink(const char* path) {
  static const auto next = Next<int (*)(const char*)>("unlink");
  if (St().active && OnFsPath(AT_FDCWD, path)) Count("unlink");
  return next(path);
}

int unlinkat(int dir, const char* path, int flags) {
  static const auto next = Next<int (*)(int, const char*, int)>("unlinkat");
  if (St().active && OnFsPath(dir, path)) Count("unlinkat");
  return next(dir, path, flags);
}

int mkdir(const char* path, mode_t mode) {
  static const auto next = Next<int (*)(const char*, mode_t)>("mkdir");
  if (St().active && OnFsPath(AT_FDCWD, path)) Count("mkdir");
  return next(path, mode);
}

}  // extern "C"
