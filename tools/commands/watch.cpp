// watch: a line for each change of the effective settings, as it happens.
//
// The directories on the settings file's path are watched with inotify,
// not the file: every save replaces the file by a rename, which a watch on
// the old file would not follow, the file may be removed and created
// again, and any directory or symbolic link on the way may be replaced
// (PathWatch). A directory that does not exist yet is waited for in its
// nearest existing ancestor. The process sleeps in ppoll() between events:
// no polling loop, no timer.
//
// It holds two documents, the last effective settings that loaded and the
// new ones while they are compared; the lines are made one at a time.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_table.h"
#include "cli/diagnostics.h"
#include "cli/output.h"
#include "commands/commands.h"
#include "edits/keys.h"
#include "edits/load.h"
#include "edits/watch_lines.h"

namespace vexora {
namespace tool {
namespace {

// What tells a watched directory that the file may have changed: a
// rename onto a name of the path (every save; a directory link swapped), a
// creation (a link made there), a removal or a rename away; in the
// directory that holds the file itself also a writer's close (an edit in
// place); and, for every directory watched, that it went itself.
constexpr std::uint32_t kGone = IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t kPathEvents =
    IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM | kGone | IN_ONLYDIR;
constexpr std::uint32_t kFileEvents = kPathEvents | IN_CLOSE_WRITE;
// The most symbolic links followed on the way, as the kernel's own limit.
constexpr int kMaxLinks = 40;

volatile std::sig_atomic_t stop_signal = 0;
extern "C" void NoteStop(int signal_number) { stop_signal = signal_number; }

// The names of `path` between its slashes, without the empty ones.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string Join(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// The text of the symbolic link `path`, or "" when it cannot be read.
std::string LinkText(const std::string& path) {
  std::string text(4096, '\0');
  const ssize_t n = ::readlink(path.c_str(), &text[0], text.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= text.size()) return "";
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// Every directory entry the settings file's path goes through, each in
// the directory that holds it, watched with inotify: the file's own name
// in its directory, every directory above it, and every symbolic link on
// the way (a link of the file or of a directory) with the path it leads
// to. A change of any of them may put another file at the path: a save's
// rename, a directory link swapped with "mv -T" (as a container's config
// map is updated), an ancestor renamed and made again, a link into another
// directory, a file linked in from O_TMPFILE. A name that does not exist
// yet is waited for in the deepest directory that does. The watches move
// with the path whenever one of these changes. A relative path is watched
// from the working directory down.
class PathWatch {
 public:
  explicit PathWatch(std::string file)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), file_(std::move(file)) {
    if (fd_ < 0) throw Failure{kExitInternal, "cannot watch: " + SystemText(errno)};
  }
  ~PathWatch() { ::close(fd_); }
  PathWatch(const PathWatch&) = delete;
  PathWatch& operator=(const PathWatch&) = delete;

  int fd() const { return fd_; }

  // Watches every entry on the way to the file as the path resolves now,
  // and again until that holds still (an entry may change between the
  // look and the watch). True when the watches moved.
  bool Settle() {
    // Bounded: a path that changes without end is looked at again at its
    // next event.
    bool moved = false;
    for (int round = 0; round < 64 && SettleOnce(); ++round) moved = true;
    return moved;
  }

  // What the events read may have changed: nothing, the file (an event of
  // its own), or what lies at its path because an entry on the way
  // changed.
  enum class Change { kNone, kFile, kMoved };

  // Reads the events waiting, and moves the watches when they say so.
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
          continue;
        }
        const auto watched = names_.find(event->wd);
        if (watched == names_.end()) continue;  // a watch given up (its IN_IGNORED)
        if ((event->mask & (kGone | IN_IGNORED)) != 0) {
          resettle = true;
          continue;
        }
        if (event->len == 0) continue;
        for (const Entry& entry : watched->second) {
          if (entry.name != event->name) continue;
          // A directory or a link on the way moved: the path is looked at
          // again. So is a file created that may be being written, loaded
          // without a word: complete when it loads (linked in from
          // O_TMPFILE), else its writer's close is the change.
          const bool moved = !entry.file || ((event->mask & IN_CREATE) != 0 && BeingWritten(entry));
          (moved ? resettle : changed) = true;
        }
      }
    }
    if (resettle) Settle();
    if (changed) return Change::kFile;
    return resettle ? Change::kMoved : Change::kNone;
  }

 private:
  // One name watched in one directory; `file` for the file's own.
  struct Entry {
    std::string directory;
    std::string name;
    bool file;
    bool operator==(const Entry& other) const {
      return directory == other.directory && name == other.name && file == other.file;
    }
  };

  // The entries of the path as it resolves now, from the top down. The
  // directory each is looked up in holds no link itself: a link met is
  // read, and the walk goes on along its text.
  std::vector<Entry> Resolve() const {
    std::vector<Entry> entries;
    std::vector<std::string> rest = Components(file_);
    std::reverse(rest.begin(), rest.end());  // the next name last
    std::string at = !file_.empty() && file_[0] == '/' ? "/" : ".";
    int links = 0;
    while (!rest.empty()) {
      const std::string name = rest.back();
      rest.pop_back();
      if (name == ".") continue;
      const std::string path = Join(at, name);
      if (name == "..") {
        at = path;  // the walk's directories hold no link: ".." is the parent
        continue;
      }
      entries.push_back({at, name, rest.empty()});
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) break;  // waited for in `at`
      if (S_ISLNK(st.st_mode) && ++links <= kMaxLinks) {
        const std::string text = LinkText(path);
        if (text.empty()) break;
        entries.back().file = false;
        const std::vector<std::string> parts = Components(text);
        rest.insert(rest.end(), parts.rbegin(), parts.rend());
        if (text[0] == '/') at = "/";
        continue;
      }
      if (!S_ISDIR(st.st_mode)) break;  // the file, or no directory to go on in
      at = path;
    }
    return entries;
  }

  bool SettleOnce() {
    // The watches are added again every time: a directory removed and
    // made again at the same path is another watch.
    const std::vector<Entry> entries = Resolve();
    // One watch a directory, its mask the union of its entries'.
    std::map<std::string, std::uint32_t> masks;
    for (const Entry& entry : entries) {
      masks[entry.directory] |= entry.file ? kFileEvents : kPathEvents;
    }
    std::map<int, std::vector<Entry>> names;
    for (const auto& [directory, mask] : masks) {
      const int wd = inotify_add_watch(fd_, directory.c_str(), mask);
      if (wd < 0) {
        // It went between the look and the watch: the next look sees it.
        if (errno == ENOENT || errno == ENOTDIR) continue;
        // A directory above that this user may not read: what lies below
        // it is still watched. The file's own directory must be.
        const bool own = !entries.empty() && directory == entries.back().directory;
        if (errno == EACCES && !own) continue;
        throw Failure{kExitCannotRead,
                      "cannot watch " + Quoted(directory) + ": " + SystemText(errno)};
      }
      for (const Entry& entry : entries) {
        if (entry.directory == directory) names[wd].push_back(entry);
      }
    }
    bool moved = entries != entries_ || names.size() != names_.size();
    for (const auto& [wd, old] : names_) {
      if (names.find(wd) == names.end()) {
        inotify_rm_watch(fd_, wd);
        moved = true;
      }
    }
    names_ = std::move(names);
    entries_ = entries;
    return moved;
  }

  // A regular file created at the path with one link: perhaps still being
  // written (its close will say), perhaps linked in whole from O_TMPFILE.
  // Anything else created there (a second link of a file, a symbolic
  // link, a directory) is complete at once.
  static bool BeingWritten(const Entry& entry) {
    struct stat st {};
    const std::string path = Join(entry.directory, entry.name);
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
  }

  int fd_;
  std::string file_;
  std::vector<Entry> entries_;
  std::map<int, std::vector<Entry>> names_;  // by watch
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
bool Reload(const ReadOptions& options, const std::vector<std::vector<std::string>>& subtrees,
            PathWatch::Change change, Json::Value& last) {
  LoadedSettings loaded;
  JsonFileFailure failure;
  if (!LoadSettingsInto(options, kLoadEffectiveOnly, loaded, failure)) {
    if (change == PathWatch::Change::kFile) {
      PrintError(CannotRead(options.file, DescribeLoadFailureOnOneLine(failure)).message +
                 "; the changes are reported once it loads");
    }
    return true;
  }
  const bool printed = ChangedLeaves(last, loaded.effective, subtrees, [](const std::string& line) {
    Print(ShownJson(line) + "\n");
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
  });
  last.swap(loaded.effective);
  return printed;
}

int Watch(const CommandLine& line) {
  ReadOptions options;  // as a reader without --defaults-ok
  ParseOptions(line, options);
  std::vector<std::vector<std::string>> subtrees;
  for (std::size_t i = 1; i < line.words.size(); ++i) {
    subtrees.push_back(KeyPath(line.words[i]));
  }
  subtrees = DistinctSubtrees(std::move(subtrees));
  // Standard output opened for reading only was closed: no line could
  // ever be written.
  if ((::fcntl(STDOUT_FILENO, F_GETFL) & O_ACCMODE) == O_RDONLY) throw OutputLost("it is closed");
  const Signals signals;
  PathWatch watch(options.file);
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
    const PathWatch::Change change = watch.Changed();
    if (change != PathWatch::Change::kNone && !Reload(options, subtrees, change, last)) {
      return kExitInternal;  // main's check of the output says why
    }
  }
}

}  // namespace

// The command table's row of watch (cli/command_table.h).
extern const Command kWatchCommand = {
    "watch",
    "[KEY...]",
    0,
    kMaxKeys,
    {},
    "run until interrupted, printing for each change of the effective "
    "settings one JSON line per changed value, "
    "{\"pointer\":\"/NAME\",\"before\":OLD,\"after\":NEW} (without "
    "\"before\" for a member that appeared, \"after\" for one that went), "
    "within the subtree of each KEY given; objects are compared member by "
    "member, arrays and other values whole; a file that does not load is "
    "one line on standard error per change of it",
    Watch,
    nullptr};

}  // namespace tool
}  // namespace vexora
