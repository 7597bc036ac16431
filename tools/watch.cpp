// watch: a line for each change of the effective settings, as it happens.
//
// The settings directory is watched with inotify, not the file: every save
// replaces the file by a rename, which a watch on the old file would not
// follow, and the file may be removed and created again. A directory that
// does not exist yet is waited for from its nearest existing ancestor,
// which the watch moves down from as each step appears (and back up to
// when the directory goes). The process sleeps in ppoll() between events:
// no polling loop, no timer.
//
// It holds two documents, the last effective settings that loaded and the
// new ones while they are compared; the lines are made one at a time.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "diagnostics.h"
#include "keys.h"
#include "load.h"
#include "output.h"
#include "watch_lines.h"

namespace vexora {
namespace tool {
namespace {

// What tells the settings directory's watch that the file may have
// changed: a writer's close (an edit in place), a rename onto it (every
// save), a creation (a link made there), a removal or a rename away; and,
// for every directory watched, that it went itself.
constexpr std::uint32_t kGone = IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t kDirectoryEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM | kGone | IN_ONLYDIR;
// An ancestor's watch waits for the next step down to appear.
constexpr std::uint32_t kAncestorEvents = IN_CREATE | IN_MOVED_TO | kGone | IN_ONLYDIR;

volatile std::sig_atomic_t stop_signal = 0;
extern "C" void NoteStop(int signal_number) { stop_signal = signal_number; }

// "a/b" of "a/b/settings" (and of "a/b//settings"), "." of "settings",
// "/" of "/settings".
std::string DirectoryOf(const std::string& path) {
  std::size_t end = path.rfind('/');
  if (end == std::string::npos) return ".";
  while (end > 0 && path[end - 1] == '/') --end;
  return end == 0 ? "/" : path.substr(0, end);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name right below `ancestor` on the way down to `directory`, where
// `ancestor` is DirectoryOf applied to `directory` some times.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the path, then its ancestor
std::string NextStep(const std::string& directory, const std::string& ancestor) {
  std::string below = directory;
  while (below != "/" && below != "." && DirectoryOf(below) != ancestor) below = DirectoryOf(below);
  return NameOf(below);
}

// The inotify watch on the settings directory, or on its nearest ancestor
// that exists.
class DirectoryWatch {
 public:
  explicit DirectoryWatch(const std::string& file)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        directory_(DirectoryOf(file)),
        name_(NameOf(file)) {
    if (fd_ < 0) throw Failure{kExitInternal, "cannot watch: " + SystemText(errno)};
  }
  ~DirectoryWatch() { ::close(fd_); }
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  int fd() const { return fd_; }

  // Watches the deepest directory on the way to the file that exists now,
  // and again until that holds still (a step may appear between the look
  // and the watch). True when the watch moved.
  bool Settle() {
    bool moved = false;
    while (SettleOnce()) moved = true;
    return moved;
  }

  // What the events read may have changed: nothing, the file (an event of
  // its own), or what lies at its path because the watch moved.
  enum class Change { kNone, kFile, kMoved };

  // Reads the events waiting, and moves the watch when they say so.
  Change Changed() {
    bool changed = false;
    bool resettle = false;
    alignas(inotify_event) char buffer[4096];
    while (true) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) throw Failure{kExitInternal, "cannot read the watch: " + SystemText(errno)};
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if ((event->mask & IN_Q_OVERFLOW) != 0) {
          // Events were lost: look at everything again.
          changed = resettle = true;
        } else if (event->wd != wd_) {
          // An event of a watch given up (its IN_IGNORED).
        } else if ((event->mask & (kGone | IN_IGNORED)) != 0) {
          resettle = true;
        } else if (event->len > 0 && event->name == (at_file_ ? name_ : next_)) {
          if (!at_file_) {
            resettle = true;
          } else if ((event->mask & IN_CREATE) == 0 || CreatedWhole()) {
            changed = true;
          }
        }
      }
    }
    if (changed) {
      if (resettle) Settle();
      return Change::kFile;
    }
    return resettle && Settle() ? Change::kMoved : Change::kNone;
  }

 private:
  bool SettleOnce() {
    std::string at = directory_;
    int wd;
    while ((wd = inotify_add_watch(fd_, at.c_str(),
                                   at == directory_ ? kDirectoryEvents : kAncestorEvents)) < 0) {
      // Missing, or a file where a directory should be: the ancestor waits
      // for it to appear.
      if ((errno != ENOENT && errno != ENOTDIR) || at == "/" || at == ".") {
        throw Failure{kExitCannotRead, "cannot watch " + Quoted(at) + ": " + SystemText(errno)};
      }
      at = DirectoryOf(at);
    }
    if (wd == wd_ && at == watched_) return false;
    if (wd_ >= 0 && wd_ != wd) inotify_rm_watch(fd_, wd_);
    wd_ = wd;
    watched_ = at;
    at_file_ = at == directory_;
    next_ = at_file_ ? "" : NextStep(directory_, at);
    return true;
  }

  // A regular file created at the path is being written: its close says
  // when it is complete. Anything else created there (a second link of a
  // file, a symbolic link, a directory) is complete at once.
  bool CreatedWhole() const {
    struct stat st {};
    const std::string path = directory_ + "/" + name_;
    return ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1;
  }

  int fd_;
  int wd_ = -1;
  std::string directory_;
  std::string name_;
  std::string watched_;
  bool at_file_ = false;
  std::string next_;
};

// SIGINT and SIGTERM end the watch (status 0), and are taken only while
// it sleeps, so that they never cut a line; one that the watch was started
// with ignored (as a shell starts a job in the background with SIGINT)
// stays ignored. SIGPIPE is ignored: a reader that went away is a failed
// write, reported as every lost output is.
class Signals {
 public:
  Signals() {
    struct sigaction action {};
    action.sa_handler = NoteStop;
    sigemptyset(&action.sa_mask);
    for (auto [number, old] : {std::pair{SIGINT, &old_int_}, std::pair{SIGTERM, &old_term_}}) {
      sigaction(number, nullptr, old);
      if (old->sa_handler != SIG_IGN) sigaction(number, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_BLOCK, &stops, &original_);
    while_asleep_ = original_;
    sigdelset(&while_asleep_, SIGINT);
    sigdelset(&while_asleep_, SIGTERM);
  }
  ~Signals() {
    sigprocmask(SIG_SETMASK, &original_, nullptr);
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;

  const sigset_t* while_asleep() const { return &while_asleep_; }

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
  sigset_t original_{};
  sigset_t while_asleep_{};
};

// Loads the effective settings again and prints what changed since `last`,
// which then holds them. A file that does not load leaves `last` as it is
// and, after a change of the file's own, gets one line on standard error.
// After the watch moved into a directory that appeared, it gets none: a
// writer may be filling the file it just created there, and its close,
// which the watch now sees, is the change. False when output failed.
bool Reload(const Options& options, const std::vector<std::vector<std::string>>& subtrees,
            DirectoryWatch::Change change, Json::Value& last) {
  LoadedSettings loaded;
  JsonFileFailure failure;
  if (!LoadSettingsInto(options, kLoadEffectiveOnly, loaded, failure)) {
    if (change == DirectoryWatch::Change::kFile) {
      PrintError(CannotRead(options.file, DescribeLoadFailureOnOneLine(failure)).message +
                 "; the changes are reported once it loads");
    }
    return true;
  }
  const bool printed = ChangedLeaves(last, loaded.effective, subtrees, [](const std::string& line) {
    Print(line + "\n");
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
  });
  last.swap(loaded.effective);
  return printed;
}

}  // namespace

int Watch(const Options& options) {
  std::vector<std::vector<std::string>> subtrees;
  for (std::size_t i = 1; i < options.words.size(); ++i) {
    subtrees.push_back(KeyPath(options.words[i]));
  }
  subtrees = DistinctSubtrees(std::move(subtrees));
  // Standard output opened for reading only was closed: no line could
  // ever be written.
  if ((::fcntl(STDOUT_FILENO, F_GETFL) & O_ACCMODE) == O_RDONLY) throw OutputLost("it is closed");
  const Signals signals;
  DirectoryWatch watch(options.file);
  watch.Settle();
  // Watched first, then read: a change made in between shows as an event.
  Json::Value last = LoadSettings(options, kLoadEffectiveOnly).effective;
  Note(options, "watching settings file " + Quoted(options.file));
  while (true) {
    pollfd waits[2] = {{watch.fd(), POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
    if (ppoll(waits, 2, nullptr, signals.while_asleep()) < 0 && errno != EINTR) {
      throw Failure{kExitInternal, "cannot wait for changes: " + SystemText(errno)};
    }
    if (stop_signal != 0) return kExitOk;
    // A pipe whose reader has gone: no later line could arrive.
    if ((waits[1].revents & (POLLERR | POLLHUP)) != 0) throw OutputLost(SystemText(EPIPE));
    if ((waits[0].revents & POLLIN) == 0) continue;
    const DirectoryWatch::Change change = watch.Changed();
    if (change != DirectoryWatch::Change::kNone && !Reload(options, subtrees, change, last)) {
      return kExitInternal;  // main's check of the output says why
    }
  }
}

}  // namespace tool
}  // namespace vexora
