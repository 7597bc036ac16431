// Test-only: the sandboxes a forked child enters before it runs a check or
// execs a program: another user, a private mount namespace (with a
// read-only bind mount, or a tmpfs over the package folder). Each returns ""
// or SkipMark() and why the machine does not allow it; they are meant for a
// child, never for the test process itself.
#ifndef VEXORA_TESTS_SANDBOX_H_
#define VEXORA_TESTS_SANDBOX_H_

#include <grp.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vexora {
namespace test {

// The unprivileged user that root-only tests switch to.
constexpr uid_t kNobody = 65534;

// The start of a child's answer that means "skipped".
inline const std::string& SkipMark() {
  static const std::string mark = "SKIP: ";
  return mark;
}

inline std::string ErrnoText(int error) {
  return std::to_string(error) + " (" + std::strerror(error) + ")";
}

// In a child: drops supplementary groups and switches every user and group
// id to kNobody. Returns "" or the skip answer.
inline std::string BecomeNobody() {
  if (setgroups(0, nullptr) != 0 && errno != EPERM) {
    return SkipMark() + "cannot drop the supplementary groups: " + ErrnoText(errno);
  }
  if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) {
    return SkipMark() + "cannot switch to uid " + std::to_string(kNobody) + ": " + ErrnoText(errno);
  }
  return "";
}

// In a child: enters a mount namespace of its own whose mounts do not
// propagate back. Returns "" or the skip answer.
inline std::string EnterPrivateMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0) {
    return SkipMark() +
           "private mount namespaces are not allowed here (unshare: " + ErrnoText(errno) + ")";
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return SkipMark() + "cannot make the mounts private: " + ErrnoText(errno);
  }
  return "";
}

// In a child, after EnterPrivateMountNamespace: hides the real package
// folder under a tmpfs and makes an empty "/var/packages/Vexora/etc" there,
// for the store's fixed path. The tmpfs goes on /var/packages when it exists,
// otherwise on /var, so that no folder is ever created on the real file
// system. Returns "", the skip answer, or what went wrong.
inline std::string EnterPrivatePackageDir() {
  struct stat st {};
  const char* top = stat("/var/packages", &st) == 0 ? "/var/packages" : "/var";
  if (mount("tmpfs", top, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
    return SkipMark() + "cannot mount a tmpfs on " + top + ": " + ErrnoText(errno);
  }
  for (const char* dir : {"/var/packages", "/var/packages/Vexora", "/var/packages/Vexora/etc"}) {
    if (mkdir(dir, 0755) != 0 && errno != EEXIST) return "mkdir " + std::string(dir);
  }
  struct statfs fs {};
  if (statfs("/var/packages/Vexora/etc", &fs) != 0 || fs.f_type != TMPFS_MAGIC) {
    return "the settings folder is not on the private tmpfs";
  }
  return "";
}

// In a child: makes `dir` a read-only bind mount of itself in a private
// mount namespace. Returns "" or the skip answer.
inline std::string MountReadOnlyInPrivateNamespace(const std::string& dir) {
  const std::string skip = EnterPrivateMountNamespace();
  if (!skip.empty()) return skip;
  if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    return SkipMark() + "cannot make a read-only bind mount: " + ErrnoText(errno);
  }
  return "";
}

}  // namespace test
}  // namespace vexora

#endif  // VEXORA_TESTS_SANDBOX_H_
