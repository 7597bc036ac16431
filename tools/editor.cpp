// The copy that edit hands to the editor, the editor itself, and the
// signals around both (editor.h).
#include "editor.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>

#include "output.h"
#include "tool.h"

namespace vexora {
namespace tool {
namespace {

// The signals that end the tool from its terminal or from another process.
constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// What the handler below writes: made before it is installed, since a
// signal handler may only call async-signal-safe functions.
const char* g_kept_note = nullptr;
std::size_t g_kept_note_size = 0;

// Says where the copy is, then ends the process by the same signal with its
// default action, so that the parent sees how the tool ended.
void SayWhereTheCopyIs(int number) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (const int each : kEndingSignals) ::sigaction(each, &default_action, nullptr);
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, g_kept_note, g_kept_note_size);
  ::raise(number);  // blocked until the handler returns, then ends the process
}

static_assert(std::size(kEndingSignals) == kEditEndingSignals,
              "EditCopy keeps the action of each ending signal");

}  // namespace

EditCopy::EditCopy(std::string path)
    : path_(std::move(path)),
      kept_("; the edited text is kept in " + Quoted(path_)),
      note_(std::string(kProgram) + ": stopped by a signal; nothing was installed" + kept_ + "\n") {
  g_kept_note = note_.data();
  g_kept_note_size = note_.size();
  struct sigaction action {};
  action.sa_handler = SayWhereTheCopyIs;
  sigemptyset(&action.sa_mask);
  for (const int each : kEndingSignals) sigaddset(&action.sa_mask, each);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    ::sigaction(kEndingSignals[i], nullptr, &before_[i]);
    if (before_[i].sa_handler != SIG_IGN) ::sigaction(kEndingSignals[i], &action, nullptr);
  }
}

EditCopy::~EditCopy() { LetSignalsGo(); }

void EditCopy::Remove() {
  LetSignalsGo();
  ::unlink(path_.c_str());
}

void EditCopy::LetSignalsGo() {
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    ::sigaction(kEndingSignals[i], &before_[i], nullptr);
  }
}

// The editor a person chose: $VISUAL, else $EDITOR, else vi. The words of
// the variable are the shell's to split, so "emacs -nw" works. While it
// runs, the terminal's interrupt and quit (^C, ^\) are the editor's to
// handle, as a vi-like editor does, and must not end the tool under it:
// the tool ignores them and the child gets back what the tool had before
// the exec.
int RunEditor(const std::string& file) {
  const char* editor = std::getenv("VISUAL");
  if (editor == nullptr || *editor == '\0') editor = std::getenv("EDITOR");
  if (editor == nullptr || *editor == '\0') editor = "vi";
  const std::string command = std::string(editor) + " \"$1\"";
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction interrupt {};
  struct sigaction quit {};
  ::sigaction(SIGINT, &ignore, &interrupt);
  ::sigaction(SIGQUIT, &ignore, &quit);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::sigaction(SIGINT, &interrupt, nullptr);
    ::sigaction(SIGQUIT, &quit, nullptr);
    // The tool's own handler would run here until the exec resets it.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (const int each : kEndingSignals) {
      struct sigaction now {};
      ::sigaction(each, nullptr, &now);
      if (now.sa_handler == SayWhereTheCopyIs) ::sigaction(each, &default_action, nullptr);
    }
    ::execl("/bin/sh", "sh", "-c", command.c_str(), "sh", file.c_str(),
            static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid > 0) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::sigaction(SIGINT, &interrupt, nullptr);
  ::sigaction(SIGQUIT, &quit, nullptr);
  if (pid < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Writes `text` to `fd` whole.
bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A new file for the copy in $TMPDIR (else /tmp): its path, and in `fd`
// the descriptor it is open on.
std::string NewCopyFile(int& fd) {
  const char* tmp = std::getenv("TMPDIR");
  std::string path =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vexora-settings-XXXXXX.json";
  fd = ::mkstemps(&path[0], 5);
  if (fd < 0) {
    throw Failure{kExitCannotWrite, "cannot make a copy to edit: " + SystemText(errno)};
  }
  return path;
}

// The edited copy's text, read whole up to the settings file's size limit;
// false, with the reason in `failure`, when it cannot be.
bool ReadCopy(const std::string& path, std::string& text, JsonFileFailure& failure) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    failure.error = errno;
    failure.reason = "cannot open: " + SystemText(errno);
    return false;
  }
  char piece[1 << 16];
  while (text.size() <= kMaxJsonFileSize) {
    const ssize_t n = ::read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure.error = errno;
      failure.reason = "cannot read: " + SystemText(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(piece, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (text.size() > kMaxJsonFileSize) {
    failure.reason = "file larger than 16 MiB";
    return false;
  }
  return true;
}

}  // namespace tool
}  // namespace vexora
