// Test-only: running a check in a forked child process (on Subprocess), and
// the sandboxes such a child may enter.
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

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <string>

#include "expect_error.h"
#include "sandbox.h"
#include "subprocess.h"
#include "vexora/error.h"

namespace vexora {
namespace test {

struct ChildOutcome {
  bool skipped = false;
  std::string message;  // the skip reason, or the failures ("" when none)
};

inline ChildOutcome RunInChild(const std::function<std::string()>& body,
                               unsigned watchdog_seconds = 20) {
  Subprocess child = Subprocess::Fork([&] {
    alarm(watchdog_seconds);
    std::string text;
    try {
      text = body();
    } catch (const std::exception& e) {
      text = std::string("exception: ") + e.what();
    } catch (...) {
      text = "unknown exception";
    }
    const ssize_t ignored = write(STDOUT_FILENO, text.data(), text.size());
    (void)ignored;
    return 0;
  });
  if (!child.started()) return {false, "fork: " + ErrnoText(errno)};
  const SubprocessResult result = child.Wait(static_cast<int>(watchdog_seconds) + 10);
  if (result.status > 128) {
    return {false,
            result.out + " [child killed by signal: " + strsignal(result.status - 128) + "]"};
  }
  if (result.out.compare(0, SkipMark().size(), SkipMark()) == 0) {
    return {true, result.out.substr(SkipMark().size())};
  }
  return {false, result.out};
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

}  // namespace test
}  // namespace vexora

#endif  // VEXORA_TESTS_CHILD_PROCESS_H_
