// Test-only: one way to run a child process and learn how it ended.
//
// A child is either a fork running a function of the test (which may change
// what the test process must keep: user ids, the mount namespace, resource
// limits) or a program started with exec. Its standard output goes to a
// pipe the test reads; Wait() reports the exit status (128 + the signal for
// a child killed by one), everything it wrote, and its peak resident set,
// and kills a child that outlives its deadline instead of hanging the test.
//
// Typical usage:
//   Subprocess child = Subprocess::Exec({helper, "save", path});
//   const std::string ready = child.ReadUntil("ready\n");
//   child.Kill(SIGKILL);
//   const SubprocessResult result = child.Wait();
#ifndef VEXORA_TESTS_SUBPROCESS_H_
#define VEXORA_TESTS_SUBPROCESS_H_

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vexora {
namespace test {

struct SubprocessResult {
  int status = -1;  // the exit status, 128 + signal number, or -1 when it was not waited for
  std::string out;  // what it wrote to standard output after the last ReadUntil
  long peak_rss_kb = 0;
  bool timed_out = false;
};

class Subprocess {
 public:
  // Runs in the child before its body or exec; returning false ends the
  // child with status 125.
  using Setup = std::function<bool()>;

  // Forks a child that runs `body` with its standard output on the pipe and
  // exits with what `body` returns (no exit handlers of the test run).
  static Subprocess Fork(const std::function<int()>& body, const Setup& setup = {}) {
    return Start([&] { return body(); }, setup);
  }

  // Forks a child that execs `argv` (argv[0] is the program's path).
  static Subprocess Exec(const std::vector<std::string>& argv, const Setup& setup = {}) {
    return Start(
        [&] {
          std::vector<char*> args(argv.size() + 1, nullptr);
          std::transform(argv.begin(), argv.end(), args.begin(),
                         [](const std::string& arg) { return const_cast<char*>(arg.c_str()); });
          execv(args[0], args.data());
          return 127;
        },
        setup);
  }

  Subprocess(Subprocess&& other) noexcept : pid_(other.pid_), out_(other.out_) {
    other.pid_ = -1;
    other.out_ = -1;
  }
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;
  Subprocess& operator=(Subprocess&&) = delete;
  ~Subprocess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (out_ >= 0) close(out_);
  }

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }

  // Reads standard output until `until` has appeared (or end of file).
  std::string ReadUntil(const std::string& until) {
    std::string text;
    char buffer[4096];
    while (out_ >= 0 && text.find(until) == std::string::npos) {
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

  void Kill(int signal_number) {
    if (pid_ > 0) kill(pid_, signal_number);
  }

  // Reads the rest of standard output and waits for the child, killing it
  // once `deadline_seconds` have passed.
  SubprocessResult Wait(int deadline_seconds = 60) {
    SubprocessResult result;
    if (pid_ <= 0) return result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadline_seconds);
    if (out_ >= 0) {
      fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    int status = 0;
    rusage usage{};
    while (true) {
      Drain(result.out);
      const pid_t waited = wait4(pid_, &status, WNOHANG, &usage);
      if (waited == pid_) break;
      if (waited < 0 && errno != EINTR) return result;
      if (std::chrono::steady_clock::now() > deadline) {
        result.timed_out = true;
        kill(pid_, SIGKILL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Drain(result.out);
    pid_ = -1;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.peak_rss_kb = usage.ru_maxrss;
    return result;
  }

 private:
  Subprocess(pid_t pid, int out) : pid_(pid), out_(out) {}

  static Subprocess Start(const std::function<int()>& run, const Setup& setup) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return Subprocess(-1, -1);
    const pid_t child = fork();
    if (child == 0) {
      dup2(fds[1], STDOUT_FILENO);
      if (setup && !setup()) _exit(125);
      _exit(run());
    }
    close(fds[1]);
    if (child < 0) {
      close(fds[0]);
      return Subprocess(-1, -1);
    }
    return Subprocess(child, fds[0]);
  }

  void Drain(std::string& text) {
    if (out_ < 0) return;
    char buffer[4096];
    while (true) {
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
  }

  pid_t pid_;
  int out_;
};

// A child that takes an exclusive flock(2) on `lock_path` (made when
// missing), writes "held\n" once it holds it, and keeps it until it is
// killed or, when `seconds` is not 0, for that many seconds.
inline Subprocess LockHolder(const std::string& lock_path, unsigned seconds = 0) {
  return Subprocess::Fork([lock_path, seconds] {
    const int fd = open(lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) return 1;
    if (write(STDOUT_FILENO, "held\n", 5) != 5) return 1;
    if (seconds == 0) {
      pause();
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
    }
    return 0;
  });
}

}  // namespace test
}  // namespace vexora

#endif  // VEXORA_TESTS_SUBPROCESS_H_
