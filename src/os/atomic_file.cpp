#include "os/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace vexora {
namespace detail {
namespace {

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
// whose lock can be taken belongs to nobody alive. Best effort: whatever
// fails here leaves a file that the next save tries again.
void RemoveStaleTempFiles(int dir_fd, const std::string& base) {
  Fd listing;
  if (!Open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, listing, dir_fd).ok()) {
    return;
  }
  DIR* dir = Sys().fdopendir(listing.get());
  if (dir == nullptr) {
    return;
  }
  listing.Release();  // the stream owns it now
  const std::string prefix = TempPrefix(base);
  while (const dirent* entry = Sys().readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) {
      continue;
    }
    Fd fd;
    if (!Open(entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0, fd,
              dir_fd)
             .ok()) {
      continue;
    }
    struct stat st {};
    if (Call("flock", [&] { return Sys().flock(fd.get(), LOCK_EX | LOCK_NB); }).ok() &&
        Call("fstat", [&] { return Sys().fstat(fd.get(), &st); }).ok() && S_ISREG(st.st_mode) &&
        st.st_nlink > 0) {
      (void)Call("unlinkat", [&] { return Sys().unlinkat(dir_fd, entry->d_name, 0); });
    }
  }
  (void)Sys().closedir(dir);
}

// Creates and locks a new temporary file.
Result CreateTempFile(const SplitPath& where, mode_t mode, std::string& temp_path, Fd& out) {
  const std::string prefix = (where.dir == "/" ? "/" : where.dir + "/") + TempPrefix(where.base);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_path = prefix + UniqueSuffix();
    Fd fd;
    Result created =
        Open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
             mode, fd);
    if (created.error == EEXIST) {
      continue;
    }
    if (!created.ok()) {
      return created;
    }
    // A concurrent clean-up may have taken the file for stale between the
    // open and the lock; then it is unlinked and another name is taken.
    struct stat st {};
    Result locked = Call("flock", [&] { return Sys().flock(fd.get(), LOCK_EX); });
    if (locked.ok()) {
      locked = Call("fstat", [&] { return Sys().fstat(fd.get(), &st); });
    }
    if (!locked.ok()) {
      (void)Call("unlink", [&] { return Sys().unlink(temp_path.c_str()); });
      return locked;
    }
    if (st.st_nlink > 0) {
      out = std::move(fd);
      return {};
    }
  }
  return {EEXIST, "open"};
}

// Gives the new file the old one's owner, group and permission bits.
Result CopyOwnership(int fd, const struct stat& old) {
  if (::geteuid() == 0) {
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      Result owned = Call("fchown", [&] { return Sys().fchown(fd, old.st_uid, old.st_gid); });
      if (!owned.ok()) return owned;
    }
  } else if (old.st_gid != ::getegid()) {
    // A member of the file's group keeps the group, so that the programs
    // reading through it still can. Anyone else cannot give the file away;
    // it then has the writer's group, as any file the writer creates.
    (void)Call("fchown", [&] { return Sys().fchown(fd, static_cast<uid_t>(-1), old.st_gid); });
  }
  return Call("fchmod", [&] { return Sys().fchmod(fd, old.st_mode & 07777); });
}

// The access ACL: its entries are what the group bits of a file with an ACL
// only mask, so it is never left behind.
constexpr char kAccessAcl[] = "system.posix_acl_access";
// Attributes larger than this are refused by Linux itself (XATTR_SIZE_MAX);
// a list of names is held to the same bound (XATTR_LIST_MAX).
constexpr std::size_t kMaxAttributeSize = 65536;

// Whether an attribute other than the access ACL may be left off the new
// file when the system refuses it: a security label this writer may not
// give, a trusted attribute of root's, one removed meanwhile, one the file
// system does not take. The file's rights do not depend on any of them.
bool MayPassOver(int error) {
  return error == EPERM || error == EACCES || error == ENOTSUP || error == ENODATA;
}

// The names of the extended attributes of `path` (not followed), each
// ending in a NUL; empty where the file system has none.
Result ListAttributes(const std::string& path, std::string& names) {
  for (int attempt = 0;; ++attempt) {
    const ssize_t size = RetryOnEintr([&] { return Sys().llistxattr(path.c_str(), nullptr, 0); });
    if (size < 0) {
      names.clear();
      return errno == ENOTSUP ? Result{} : FromErrno("llistxattr");
    }
    names.resize(std::min(static_cast<std::size_t>(size), kMaxAttributeSize));
    if (names.empty()) return {};
    const ssize_t listed =
        RetryOnEintr([&] { return Sys().llistxattr(path.c_str(), &names[0], names.size()); });
    if (listed >= 0) {
      names.resize(static_cast<std::size_t>(listed));
      return {};
    }
    // ERANGE: an attribute was added since the size was asked.
    if (errno != ERANGE || attempt == 3) return FromErrno("llistxattr");
  }
}

// Gives the new file the extended attributes of the old one: its access ACL
// without fail (without it the new file would grant what the old withheld:
// the group bits of a file with an ACL are its mask, not the group's
// entry), and the others as far as the system lets this writer. A new file
// that inherited an ACL from its directory's default loses it when the old
// file had none. Called after the permission bits are set, which the ACL
// then completes.
Result CopyAttributes(const std::string& path, int fd) {
  std::string names;
  if (Result listed = ListAttributes(path, names); !listed.ok()) return listed;
  bool had_acl = false;
  std::string value;
  for (std::size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
    const char* name = &names[at];
    const bool acl = std::strcmp(name, kAccessAcl) == 0;
    if (std::strcmp(name, "system.posix_acl_default") == 0) continue;  // directories only
    value.resize(kMaxAttributeSize);
    const ssize_t size =
        RetryOnEintr([&] { return Sys().lgetxattr(path.c_str(), name, &value[0], value.size()); });
    if (size < 0) {
      if (errno == ENODATA || (!acl && MayPassOver(errno))) continue;
      return FromErrno("lgetxattr");
    }
    if (RetryOnEintr([&] {
          return Sys().fsetxattr(fd, name, value.data(), static_cast<std::size_t>(size), 0);
        }) == -1) {
      if (!acl && MayPassOver(errno)) continue;
      return FromErrno("fsetxattr");
    }
    had_acl = had_acl || acl;
  }
  if (!had_acl && RetryOnEintr([fd] { return Sys().fremovexattr(fd, kAccessAcl); }) == -1 &&
      errno != ENODATA && errno != ENOTSUP) {
    return FromErrno("fremovexattr");
  }
  return {};
}

Result RenameOver(const std::string& from, const std::string& to) {
  return Call("rename", [&] { return Sys().rename(from.c_str(), to.c_str()); });
}

}  // namespace

std::string TempPrefix(const std::string& base) { return "." + base + ".tmp-"; }

// Path then contents, as in every call that writes a file.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
Result ReplaceFile(const std::string& path, const std::string& text, Result& sync) {
  sync = {};
  const SplitPath where = Split(path);
  if (where.base.empty()) {
    return {EISDIR, "open"};  // a path ending in "/" names a directory
  }
  struct stat old {};
  Result looked = Call("lstat", [&] { return Sys().lstat(path.c_str(), &old); });
  const bool replacing = looked.ok();
  if (!replacing && looked.error != ENOENT) {
    return looked;
  }
  if (replacing && S_ISLNK(old.st_mode)) {
    // Replacing the link would turn whatever it points to into a file of
    // the writer's, and following it would let whoever planted it choose
    // which file is rewritten.
    return {ELOOP, "lstat"};
  }
  // The directory is opened before anything is created: its sync after the
  // rename must not be the first thing that needs a right.
  Fd dir;
  if (Result opened = Open(where.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, dir);
      !opened.ok()) {
    return opened;
  }
  RemoveStaleTempFiles(dir.get(), where.base);

  std::string temp_path;
  Fd fd;
  // Start narrow when replacing; the old bits are applied below, and the
  // umask must not narrow them.
  Result result = CreateTempFile(where, replacing ? 0600 : 0666, temp_path, fd);
  if (!result.ok()) {
    return result;
  }
  if (replacing) {
    result = CopyOwnership(fd.get(), old);
    if (result.ok()) result = CopyAttributes(path, fd.get());
  }
  // The data is on disk before the name points at it; the descriptor, and
  // with it the lock that marks the file as in use, stays open until the
  // rename is done. One step a line: docs/testing.md shows what the tests
  // say when one is dropped or two are swapped.
  if (result.ok()) result = WriteAll(fd.get(), text);
  if (result.ok()) result = Call("fsync", [&] { return Sys().fsync(fd.get()); });
  if (result.ok()) result = RenameOver(temp_path, path);
  if (!result.ok()) {
    fd.Reset();
    (void)Call("unlink", [&] { return Sys().unlink(temp_path.c_str()); });
    return result;
  }
  // fsync has flushed and reported the data already: a late error from
  // close cannot undo the rename, so it changes nothing of the outcome.
  (void)fd.Close();
  sync = SyncDirectory(dir.get());
  return {};
}

}  // namespace detail
}  // namespace vexora
