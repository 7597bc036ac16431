#include "os/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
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

// Whether `text` is a suffix that UniqueSuffix makes: digits, "-",
// digits, "-", hexadecimal digits. A name of another file's that only
// starts like a copy's name is then never taken for one.
bool IsUniqueSuffix(const char* text) {
  const auto run = [&text](bool hex) {
    const char* start = text;
    while (hex ? std::isxdigit(static_cast<unsigned char>(*text)) != 0
               : std::isdigit(static_cast<unsigned char>(*text)) != 0) {
      ++text;
    }
    return text != start;
  };
  return run(false) && *text++ == '-' && run(false) && *text++ == '-' && run(true) && *text == '\0';
}

// Whether the temporary file `name` in `dir_fd` is still held by a live
// writer: one holds its flock from creation to rename.
bool HeldByLiveWriter(int dir_fd, const std::string& name) {
  Fd fd;
  const Result opened =
      Open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0, fd, dir_fd);
  if (!opened.ok()) return opened.error != ENOENT;  // not to be told: left alone
  return !Call("flock", [&] { return Sys().flock(fd.get(), LOCK_EX | LOCK_NB); }).ok();
}

// Removes temporary files that a writer killed mid-save left behind. A
// writer holds an exclusive flock on its temporary file from creation to
// rename, and the kernel drops that lock when the writer dies, so a file
// whose lock can be taken belongs to nobody alive. The name of the
// previous version in the making (see KeepPrevious) carries the suffix of
// its writer's temporary file, which is locked before that name is made
// and renamed only after it is gone: such a name whose temporary file is
// gone or unlocked belongs to nobody alive either. Best effort: whatever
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
  const std::string previous_prefix = PreviousTempPrefix(base);
  while (const dirent* entry = Sys().readdir(dir)) {
    if (std::strncmp(entry->d_name, previous_prefix.c_str(), previous_prefix.size()) == 0) {
      const char* suffix = entry->d_name + previous_prefix.size();
      if (IsUniqueSuffix(suffix) && !HeldByLiveWriter(dir_fd, prefix + suffix)) {
        (void)Call("unlinkat", [&] { return Sys().unlinkat(dir_fd, entry->d_name, 0); });
      }
      continue;
    }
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

// Creates and locks a new temporary file; `suffix` receives the unique end
// of its name.
Result CreateTempFile(const SplitPath& where, mode_t mode, std::string& temp_path,
                      std::string& suffix, Fd& out) {
  const std::string prefix = (where.dir == "/" ? "/" : where.dir + "/") + TempPrefix(where.base);
  for (int attempt = 0; attempt < 100; ++attempt) {
    suffix = UniqueSuffix();
    temp_path = prefix + suffix;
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

// Whether a failed link() says that this file system, or this file, takes
// no new hard link at all: a file system without them (FAT, some FUSE and
// network ones: EPERM, ENOTSUP, ENOSYS), a writer whom the kernel's
// protected_hardlinks rule refuses one (EPERM), a file at its link limit
// (EMLINK), a name on another mount of the file system (EXDEV).
bool LinksRefused(int error) {
  return error == EPERM || error == ENOTSUP || error == ENOSYS || error == EMLINK || error == EXDEV;
}

// Copies the rest of `from` to `to`, a piece at a time, so that memory
// stays bounded whatever the file's size.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): from, then to, as copies go
Result CopyData(int from, int to) {
  constexpr std::size_t kPiece = std::size_t{64} << 10;
  std::string piece;
  while (true) {
    piece.resize(kPiece);  // within the capacity after the first time
    const ssize_t n = RetryOnEintr([&] { return Sys().read(from, &piece[0], piece.size()); });
    if (n < 0) return FromErrno("read");
    if (n == 0) return {};
    piece.resize(static_cast<std::size_t>(n));
    if (Result written = WriteAll(to, piece); !written.ok()) return written;
  }
}

// The previous version as a copy, where no hard link can be made: a new
// file at `temp` with the old file's rights and bytes, synced, as a new
// settings file is. `created` says whether `temp` now exists.
Result CopyPrevious(const std::string& path, const struct stat& old, const std::string& temp,
                    bool& created) {
  Fd copy;
  Result result = Open(temp.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600, copy);
  if (!result.ok()) return result;
  created = true;
  result = CopyOwnership(copy.get(), old);
  if (result.ok()) result = CopyAttributes(path, copy.get());
  Fd from;
  if (result.ok()) {
    result = Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0, from);
  }
  if (result.ok()) result = CopyData(from.get(), copy.get());
  if (result.ok()) result = Call("fsync", [&] { return Sys().fsync(copy.get()); });
  return result;
}

// Keeps the file at `path` (its stat `old`, a regular file) as `previous`,
// just before the new file is renamed over it. The old file is linked to
// a temporary name in the directory, named after the new file's temporary
// suffix (RemoveStaleTempFiles tells a dead writer's by it), and that name
// is renamed over `previous`: a crash leaves there the older version or
// the old one, never none where there was one, and no data is written.
// Where no hard link can be made, the name gets a synced copy instead.
// `temp` receives that name while it exists. A directory at `previous`
// can take no copy: `not_kept`, when given, receives why, and the result
// is success with nothing kept (a directory is never restored).
Result KeepPrevious(int dir_fd, const SplitPath& where, const std::string& path,
                    const struct stat& old, const std::string& suffix, std::string* not_kept,
                    const std::string& previous, std::string& temp) {
  struct stat kept {};
  Result looked = Call("lstat", [&] { return Sys().lstat(previous.c_str(), &kept); });
  if (looked.ok() && kept.st_dev == old.st_dev && kept.st_ino == old.st_ino) {
    // Already the old file (a save that failed at its last rename, a crash
    // there): a rename between two names of one file would do nothing and
    // leave the temporary name behind.
    return {};
  }
  if (!looked.ok() && looked.error != ENOENT) return looked;
  if (looked.ok() && S_ISDIR(kept.st_mode) && not_kept != nullptr) {
    *not_kept = previous + " is a directory";
    return {};
  }
  const std::string name = PreviousTempPrefix(where.base) + suffix;
  Result result = Call(
      "linkat", [&] { return Sys().linkat(dir_fd, where.base.c_str(), dir_fd, name.c_str(), 0); });
  const std::string at = (where.dir == "/" ? "/" : where.dir + "/") + name;
  bool created = result.ok();
  if (!result.ok() && LinksRefused(result.error)) result = CopyPrevious(path, old, at, created);
  if (created) temp = at;
  if (result.ok()) result = RenameOver(at, previous);
  if (result.ok()) temp.clear();
  return result;
}

}  // namespace

std::string TempPrefix(const std::string& base) { return "." + base + ".tmp-"; }

std::string PreviousTempPrefix(const std::string& base) { return "." + base + ".prev-tmp-"; }

std::string PreviousPath(const std::string& path) { return path + ".prev"; }

std::string UnloadedPath(const std::string& path) { return path + ".unloaded"; }

// A failure after the rename is the directory sync's, of operation
// kSyncAfterRename.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
Result ReplaceFile(const std::string& path, const std::string& text,
                   const ReplaceOptions& options) {
  if (options.not_kept != nullptr) options.not_kept->clear();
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
  // Without a file to replace, the rights may come from another regular
  // file (not followed), as they would from the replaced one.
  struct stat rights {};
  bool rights_given = false;
  if (!replacing && !options.rights_from.empty()) {
    Result given = Call("lstat", [&] { return Sys().lstat(options.rights_from.c_str(), &rights); });
    if (!given.ok()) return given;
    if (!S_ISREG(rights.st_mode)) return {EINVAL, "lstat"};
    rights_given = true;
  }

  std::string temp_path;
  std::string suffix;
  Fd fd;
  // Start narrow when replacing; the old bits are applied below, and the
  // umask must not narrow them.
  Result result =
      CreateTempFile(where, replacing || rights_given ? 0600 : 0666, temp_path, suffix, fd);
  if (!result.ok()) {
    return result;
  }
  if (replacing) {
    result = CopyOwnership(fd.get(), old);
    if (result.ok()) result = CopyAttributes(path, fd.get());
  } else if (rights_given && result.ok()) {
    result = CopyOwnership(fd.get(), rights);
    if (result.ok()) result = CopyAttributes(options.rights_from, fd.get());
  }
  // The previous version is kept only of a regular file: anything else at
  // the path is no settings file, and its rename below fails or replaces
  // it as before.
  const bool keep = replacing && S_ISREG(old.st_mode);
  std::string kept;  // the previous version's temporary name, while it exists
  // The data is on disk before the name points at it; the descriptor, and
  // with it the lock that marks the file as in use, stays open until the
  // rename is done. One step a line: docs/testing.md shows what the tests
  // say when one is dropped or two are swapped.
  if (result.ok()) result = WriteAll(fd.get(), text);
  if (result.ok()) result = Call("fsync", [&] { return Sys().fsync(fd.get()); });
  const std::string keep_as = options.keep_as.empty() ? PreviousPath(path) : options.keep_as;
  if (result.ok() && keep) {
    result = KeepPrevious(dir.get(), where, path, old, suffix, options.not_kept, keep_as, kept);
  }
  if (result.ok()) result = RenameOver(temp_path, path);
  if (!result.ok()) {
    // The previous version's name first: while it exists, the locked
    // temporary file is what shows its writer alive.
    if (!kept.empty()) (void)Call("unlink", [&] { return Sys().unlink(kept.c_str()); });
    fd.Reset();
    (void)Call("unlink", [&] { return Sys().unlink(temp_path.c_str()); });
    return result;
  }
  // fsync has flushed and reported the data already: a late error from
  // close cannot undo the rename, so it changes nothing of the outcome.
  (void)fd.Close();
  if (Result sync = SyncDirectory(dir.get()); !sync.ok()) {
    return {sync.error, kSyncAfterRename, sync.reason};
  }
  return {};
}

// Path then contents, as in every call that writes a file.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
Result ReplaceFile(const std::string& path, const std::string& text) {
  return ReplaceFile(path, text, ReplaceOptions());
}

}  // namespace detail
}  // namespace vexora
