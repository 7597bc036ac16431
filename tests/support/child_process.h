// Test-only: running a check in a forked child process.
//
// A child may change what the test process must keep (user ids, the mount
// namespace, resource limits, a function-local static that can be built only
// once per process) and may block or crash without taking the test down: a
// watchdog kills a child that hangs. The child's body returns "" when its
// checks held, kSkip followed by the reason when the machine cannot run it,
// or a description of what failed; the text comes back through a pipe.
//
// Typical usage:
//   const ChildOutcome outcome = RunInChild([&] {
//     ChildChecks checks;
//     checks.Expect(DoSomething(), "DoSomething failed");
//     return checks.failures();
//   });
//   if (outcome.skipped) GTEST_SKIP() << outcome.message;
//   EXPECT_EQ(outcome.message, "");
#ifndef VEXORA_TESTS_CHILD_PROCESS_H_
#define VEXORA_TESTS_CHILD_PROCESS_H_

#include <linux/magic.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <string>

#include "expect_error.h"
#include "vexora/error.h"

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

struct ChildOutcome {
  bool skipped = false;
  std::string message;  // the skip reason, or the failures ("" when none)
};

inline ChildOutcome RunInChild(const std::function<std::string()>& body,
                               unsigned watchdog_seconds = 20) {
  int fds[2];
  if (pipe(fds) != 0) return {false, "pipe: " + ErrnoText(errno)};
  const pid_t pid = fork();
  if (pid < 0) return {false, "fork: " + ErrnoText(errno)};
  if (pid == 0) {
    close(fds[0]);
    alarm(watchdog_seconds);
    std::string text;
    try {
      text = body();
    } catch (const std::exception& e) {
      text = std::string("exception: ") + e.what();
    } catch (...) {
      text = "unknown exception";
    }
    const ssize_t ignored = write(fds[1], text.data(), text.size());
    (void)ignored;
    _exit(0);  // no exit handlers: they belong to the parent's test run
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    return {false, text + " [child killed by signal: " + strsignal(WTERMSIG(status)) + "]"};
  }
  if (text.compare(0, SkipMark().size(), SkipMark()) == 0) {
    return {true, text.substr(SkipMark().size())};
  }
  return {false, text};
}

// Collects a child's failed checks as one text.
class ChildChecks {
 public:
  void Expect(bool ok, const std::string& what) {
    if (!ok) failures_ += what + "; ";
  }
  // Compares errno, read first thing, with `expected`.
  void ExpectErrno(int expected, const std::string& what) {
    const int actual = errno;
    Expect(actual == expected,
           what + ": errno " + ErrnoText(actual) + ", expected " + ErrnoText(expected));
  }
  // Runs `operation`, which must throw Error `code`.
  void ExpectError(const std::function<void()>& operation, Error::ErrorCode code,
                   const std::string& what) {
    const ::testing::AssertionResult thrown = ThrowsError(operation, code);
    Expect(static_cast<bool>(thrown), what + ": " + thrown.message());
  }
  const std::string& failures() const { return failures_; }

 private:
  std::string failures_;
};

// In a child: switches every user and group id to kNobody. Returns "" or
// the skip answer.
inline std::string BecomeNobody() {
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

#endif  // VEXORA_TESTS_CHILD_PROCESS_H_
