// The copy that edit hands to the editor, the editor itself, and the
// signals around both (editor.h).
#include "cli/editor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>

#include "cli/output.h"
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

std::string FindOnPath(const std::string& name, const char* path) {
  const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry is the working directory, which a tool run as root
    // must not take an editor from: only absolute directories count.
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = dir;
      candidate += "/";
      candidate += name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return "";
}

EditorChoice ChooseEditor() {
  for (const char* variable : {"VISUAL", "EDITOR"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return {value, ""};
  }
  for (const char* name : {"sensible-editor", "editor", "vi"}) {
    std::string found = FindOnPath(name, std::getenv("PATH"));
    if (!found.empty()) return {"", std::move(found)};
  }
  return {"", ""};
}

// Runs the chosen editor on `file`: $VISUAL or $EDITOR is a command line
// for sh(1), so that its words may hold options ("emacs -nw"), and the
// shell execs it, so that nothing stands between the tool and the editor:
// a ^C that an editor handles itself (ed, vi) reaches no shell that would
// die of it. The copy's path is the shell's "$1", never part of the
// command line it expands. An editor found on PATH is exec'd directly.
// While it runs, the terminal's interrupt and quit (^C, ^\) are the
// editor's to handle and must not end the tool under it: the tool ignores
// them and the child gets back what the tool had before the exec.
int RunEditor(const std::string& file) {
  const EditorChoice editor = ChooseEditor();
  if (editor.command.empty() && editor.program.empty()) {
    PrintError(
        "no editor to run: VISUAL and EDITOR are unset, and neither sensible-editor, "
        "editor nor vi is on PATH");
    return 127;
  }
  const std::string command = "exec " + editor.command + " \"$1\"";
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
    if (!editor.command.empty()) {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), "sh", file.c_str(),
              static_cast<char*>(nullptr));
    } else {
      ::execl(editor.program.c_str(), editor.program.c_str(), file.c_str(),
              static_cast<char*>(nullptr));
    }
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
