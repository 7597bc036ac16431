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
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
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

// The access ACL as the kernel keeps it in the attribute
// system.posix_acl_access: a version word (2), then one entry of 8 bytes
// for each right, its tag and permission of 16 bits and its id of 32, all
// little-endian whatever the machine.
constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr std::uint32_t kAclVersion = 2;
enum AclTag : std::uint16_t {
  kUserObj = 0x01,
  kUser = 0x02,
  kGroupObj = 0x04,
  kGroup = 0x08,
  kMask = 0x10,
  kOther = 0x20,
};
constexpr std::uint16_t kAclWrite = 2;
constexpr std::uint16_t kAclReadWrite = 6;

struct AclEntry {
  std::uint16_t tag;
  std::uint16_t perm;
  std::uint32_t id;
};

std::uint32_t Little(const unsigned char* at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

template <int kBytes>
void PutLittle(std::string& out, std::uint32_t value) {
  for (int i = 0; i < kBytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// The named entries and the mask of `path`'s access ACL; empty when it has
// none (or the file system keeps none), as when only the mode bits speak.
std::vector<AclEntry> AccessAclOf(const std::string& path) {
  // An ACL has at most a few dozen entries in practice; the kernel takes 32
  // of them at least on every file system, and ext4 a block's worth.
  std::string value(4 + 8 * 512, '\0');
  const ssize_t size = detail::RetryOnEintr(
      [&] { return Sys().lgetxattr(path.c_str(), kAccessAcl, &value[0], value.size()); });
  std::vector<AclEntry> entries;
  if (size < 4 || (size - 4) % 8 != 0) return entries;
  const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
  if (Little(bytes, 4) != kAclVersion) return entries;
  for (ssize_t at = 4; at < size; at += 8) {
    entries.push_back({static_cast<std::uint16_t>(Little(bytes + at, 2)),
                       static_cast<std::uint16_t>(Little(bytes + at + 2, 2)),
                       Little(bytes + at + 4, 4)});
  }
  return entries;
}

std::string EncodeAcl(const std::vector<AclEntry>& entries) {
  std::string out;
  PutLittle<4>(out, kAclVersion);
  for (const AclEntry& entry : entries) {
    PutLittle<2>(out, entry.tag);
    PutLittle<2>(out, entry.perm);
    PutLittle<4>(out, entry.id);
  }
  return out;
}

// Those who may write a JSON file, and so may take its lock: flock needs
// only a read-only descriptor, and a lock that anyone can hold blocks every
// writer, so the lock file grants exactly them and nobody else.
struct Writers {
  uid_t owner = 0;
  gid_t group = 0;
  bool group_writes = false;  // the owning group
  bool others_write = false;
  std::vector<AclEntry> named;  // the ACL's users and groups that may write, in its order
};

// The owner (always: the owner may give itself the right at any time), the
// group when its ACL entry (the mode's group bits are the ACL's mask then)
// or its bits allow writing, each user and group of the ACL that the mask
// lets write, and others when their bits allow it. `file` is the file's
// lstat, `path` its path.
Writers WritersOfFile(const std::string& path, const struct stat& file) {
  Writers writers;
  writers.owner = file.st_uid;
  writers.group = file.st_gid;
  writers.group_writes = (file.st_mode & S_IWGRP) != 0;
  writers.others_write = (file.st_mode & S_IWOTH) != 0;
  const std::vector<AclEntry> acl = AccessAclOf(path);
  const auto mask_entry = std::find_if(acl.begin(), acl.end(),
                                       [](const AclEntry& entry) { return entry.tag == kMask; });
  const std::uint16_t mask = mask_entry != acl.end() ? mask_entry->perm : std::uint16_t{7};
  for (const AclEntry& entry : acl) {
    const bool writes = (entry.perm & mask & kAclWrite) != 0;
    if (entry.tag == kGroupObj) writers.group_writes = writes;
    if ((entry.tag == kUser || entry.tag == kGroup) && writes) {
      writers.named.push_back({entry.tag, kAclReadWrite, entry.id});
    }
  }
  return writers;
}

// Those who may create the file while it is missing: this process, which
// will own it, and its directory's group when that may write the
// directory.
Writers WritersOfDirectory(const struct stat& dir) {
  Writers writers;
  writers.owner = ::geteuid();
  writers.group = ::getegid();
  writers.group_writes = (dir.st_mode & S_IWGRP) != 0;
  return writers;
}

// The mode bits of the lock file for `writers`: read and write for each
// class that has a writer. With named entries the group bits are the
// ACL's mask.
mode_t LockMode(const Writers& writers) {
  return S_IRUSR | S_IWUSR |
         (writers.group_writes || !writers.named.empty() ? S_IRGRP | S_IWGRP : 0) |
         (writers.others_write ? S_IROTH | S_IWOTH : 0);
}

// The lock file's access ACL for `writers`, or {} when the mode bits say
// it all.
std::vector<AclEntry> LockAcl(const Writers& writers) {
  if (writers.named.empty()) return {};
  std::vector<AclEntry> acl;
  acl.push_back({kUserObj, kAclReadWrite, static_cast<std::uint32_t>(-1)});
  const auto tagged = [](std::uint16_t tag) {
    return [tag](const AclEntry& entry) { return entry.tag == tag; };
  };
  std::copy_if(writers.named.begin(), writers.named.end(), std::back_inserter(acl), tagged(kUser));
  acl.push_back({kGroupObj, writers.group_writes ? kAclReadWrite : std::uint16_t{0},
                 static_cast<std::uint32_t>(-1)});
  std::copy_if(writers.named.begin(), writers.named.end(), std::back_inserter(acl), tagged(kGroup));
  acl.push_back({kMask, kAclReadWrite, static_cast<std::uint32_t>(-1)});
  acl.push_back({kOther, writers.others_write ? kAclReadWrite : std::uint16_t{0},
                 static_cast<std::uint32_t>(-1)});
  return acl;
}

bool SameAcl(const std::vector<AclEntry>& a, const std::vector<AclEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].tag != b[i].tag || a[i].perm != b[i].perm ||
        ((a[i].tag == kUser || a[i].tag == kGroup) && a[i].id != b[i].id)) {
      return false;
    }
  }
  return true;
}

// Who may write the file (or, when it is missing, create it in its
// directory), whom the lock file is to grant.
Result WritersModel(const std::string& path, Writers& out) {
  struct stat st {};
  // Not followed: a link planted at the file's place must not choose who
  // owns the lock (the writers resolve an admin's link before they lock).
  Result looked = Call("lstat", [&] { return Sys().lstat(path.c_str(), &st); });
  if (looked.ok()) {
    out = WritersOfFile(path, st);
    return looked;
  }
  if (looked.error != ENOENT) return looked;
  looked = Call("stat", [&] { return Sys().stat(detail::Split(path).dir.c_str(), &st); });
  if (!looked.ok()) return looked;
  out = WritersOfDirectory(st);
  return {};
}

// A word for a shell, in single quotes.
std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The commands with which root gives the lock file `lock_path` the rights
// that `writers` call for: its owner and group, then its mode, or, with
// named writers, its whole ACL (which sets the mode too).
std::string FixCommand(const std::string& lock_path, const Writers& writers) {
  std::string command = "chown " + std::to_string(writers.owner) + ":" +
                        std::to_string(writers.group) + " " + ShellQuoted(lock_path) + " && ";
  if (writers.named.empty()) {
    char mode[8];
    (void)std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(LockMode(writers)));
    return command + "chmod " + mode + " " + ShellQuoted(lock_path);
  }
  std::string entries = std::string("u::rw-,g::") + (writers.group_writes ? "rw-" : "---") +
                        ",o::" + (writers.others_write ? "rw-" : "---");
  for (const AclEntry& entry : writers.named) {
    entries += std::string(entry.tag == kUser ? ",u:" : ",g:") + std::to_string(entry.id) + ":rw-";
  }
  return command + "setfacl --set " + entries + " " + ShellQuoted(lock_path);
}

// Gives the open lock file `fd` the owner, group and rights that
// `writers` call for, as far as this process may: root all of them, the
// lock file's owner its rights and a group of its own. A lock file just
// created must get them (the umask must not narrow the group's rights,
// and root's must go to the file's owner), so there a refusal is the
// result; for an older one the result is whether it then shuts out all
// but the file's writers.
Result Protect(int fd, const std::string& lock_path, const struct stat& lock,
               const Writers& writers, bool created, bool& others_shut_out) {
  const mode_t wanted = LockMode(writers);
  const std::vector<AclEntry> wanted_acl = LockAcl(writers);
  const bool root = ::geteuid() == 0;
  const bool owner = root || lock.st_uid == ::geteuid();
  Result result;
  if (root && (lock.st_uid != writers.owner || lock.st_gid != writers.group)) {
    result = Call("fchown", [&] { return Sys().fchown(fd, writers.owner, writers.group); });
  } else if (owner && lock.st_gid != writers.group) {
    // Best effort: only a member of the file's group can give it the group.
    (void)Call("fchown", [&] { return Sys().fchown(fd, static_cast<uid_t>(-1), writers.group); });
  }
  mode_t mode = lock.st_mode & 07777;
  // A new lock file may have inherited its directory's default ACL.
  const std::vector<AclEntry> acl = AccessAclOf(lock_path);
  bool acl_in_line = SameAcl(acl, wanted_acl);
  if (result.ok() && owner && !acl_in_line) {
    if (wanted_acl.empty()) {
      result = Call("fremovexattr", [&] { return Sys().fremovexattr(fd, kAccessAcl); });
      if (!result.ok() && result.error == ENODATA) result = {};
    } else {
      const std::string value = EncodeAcl(wanted_acl);
      result = Call("fsetxattr",
                    [&] { return Sys().fsetxattr(fd, kAccessAcl, value.data(), value.size(), 0); });
    }
    acl_in_line = result.ok();
    if (acl_in_line) mode = static_cast<mode_t>(~0);  // the ACL set the mode bits too
  }
  if (result.ok() && owner && mode != wanted) {
    result = Call("fchmod", [&] { return Sys().fchmod(fd, wanted); });
    if (result.ok()) mode = wanted;
  }
  // Others than the file's writers are shut out when the lock grants
  // nobody beyond them: no others bits unless others may write the file,
  // no group bits beyond the group's and the ACL's writers.
  others_shut_out =
      acl_in_line && (mode & S_IRWXO) == 0 && ((mode & S_IRWXG) == 0 || (wanted & S_IRWXG) != 0);
  return created ? result : Result{};
}

// A hexadecimal number of /proc/locks' device field, all of `text`.
bool HexNumber(const std::string& text, unsigned long long& out) {
  if (text.empty() || text.size() > 16 ||
      text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return false;
  }
  out = std::stoull(text, nullptr, 16);
  return true;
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
  const std::string pid = detail::FlockHolderPid(locks, major(st.st_dev), minor(st.st_dev),
                                                 static_cast<unsigned long long>(st.st_ino));
  if (pid.empty()) return "";
  std::string holder = "process " + pid;
  std::string name;
  if (detail::ReadFileToString("/proc/" + pid + "/comm", O_RDONLY | O_CLOEXEC, name, 64).ok()) {
    while (!name.empty() && name.back() == '\n') name.pop_back();
    holder += " (" + name + ")";
  }
  return holder;
}

}  // namespace

Result detail::FileLock::Acquire(const std::string& path, const JsonLockWait* wait) {
  const std::string lock_path = JsonLockPath(path);
  const auto fail = [&](const std::string& what, Result result) {
    result.reason = what + ": " + ErrorText(result.error);
    return result;
  };
  Writers writers;
  if (const Result modelled = WritersModel(path, writers); !modelled.ok()) {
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
    if (opened.error == EACCES &&
        ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0) {
      // The file lets this process write it, its lock file does not: one
      // made before the file was given to its writers.
      opened = fail("cannot open lock file " + Quoted(lock_path), opened);
      opened.reason += " (it does not grant every writer of " + Quoted(path) +
                       "; as root, this puts it right: " + FixCommand(lock_path, writers) + ")";
      return opened;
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
  // A lock file that others can open (one of a file that others may
  // write, one made before its rights were kept, or one this process may
  // not narrow) still serves, but whoever holds it may hold it for ever:
  // then no wait is without end, one given as infinite included.
  bool others_shut_out = false;
  if (const Result kept = Protect(fd_.get(), lock_path, st, writers, created, others_shut_out);
      !kept.ok()) {
    return fail("cannot create lock file " + Quoted(lock_path), kept);
  }
  double limit = wait != nullptr ? wait->seconds : kJsonLockWaitSeconds;
  if (!(limit >= 0 && std::isfinite(limit)) && !others_shut_out) limit = kJsonLockWaitSeconds;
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

std::string detail::FlockHolderPid(const std::string& locks, unsigned major, unsigned minor,
                                   unsigned long long inode) {
  std::size_t at = 0;
  while (at < locks.size()) {
    std::size_t end = locks.find('\n', at);
    if (end == std::string::npos) end = locks.size();
    const std::string line = locks.substr(at, end - at);
    at = end + 1;
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF": the holder's pid,
    // then the device (major:minor, in hexadecimal, each of two digits at
    // least: "00:2e", "103:02") and the inode, in decimal. "->" marks a
    // waiter, which has one field more before the kind and holds nothing.
    std::vector<std::string> fields;
    for (std::size_t f = 0; f < line.size();) {
      const std::size_t start = line.find_first_not_of(" \t", f);
      if (start == std::string::npos) break;
      const std::size_t stop = std::min(line.find_first_of(" \t", start), line.size());
      fields.push_back(line.substr(start, stop - start));
      f = stop;
    }
    if (fields.size() < 6 || fields[1] != "FLOCK" || fields[4].empty() || fields[4].size() > 10 ||
        fields[4].find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const std::string& device = fields[5];
    const std::size_t first = device.find(':');
    const std::size_t second = first == std::string::npos ? first : device.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string node = device.substr(second + 1);
    unsigned long long got_major = 0;
    unsigned long long got_minor = 0;
    if (!HexNumber(device.substr(0, first), got_major) ||
        !HexNumber(device.substr(first + 1, second - first - 1), got_minor)) {
      continue;
    }
    if (got_major == major && got_minor == minor && node == std::to_string(inode)) {
      return fields[4];
    }
  }
  return "";
}

}  // namespace vexora
