// edit: the settings file's text in the editor a person chose, and the
// edited text installed through the update (update.h) when it would load.
//
// From the first edit on, the copy the editor works on may hold the only
// version of the person's work: it is removed only once its text is
// installed or found unchanged, and until then every message that ends the
// command, and every signal that ends the tool, says where it is. The lock
// is not held while the editor runs (a person may take an hour); the
// update instead refuses to install over a file that changed meanwhile.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "commands.h"
#include "content_hash.h"
#include "diagnostics.h"
#include "known_keys.h"
#include "load.h"
#include "output.h"
#include "update.h"
#include "vexora/json_file.h"
#include "vexora/json_text.h"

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

// The copy that `edit` hands to the editor. From the first edit on it may
// hold the only version of the person's work, so it is removed only once
// its text is installed or found unchanged; until then a signal that ends
// the tool says where it is instead of leaving it without a word. A signal
// the tool was started with ignored (nohup) stays ignored.
class EditCopy {
 public:
  explicit EditCopy(std::string path)
      : path_(std::move(path)),
        kept_("; the edited text is kept in " + Quoted(path_)),
        note_(std::string(kProgram) + ": stopped by a signal; nothing was installed" + kept_ +
              "\n") {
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
  EditCopy(const EditCopy&) = delete;
  EditCopy& operator=(const EditCopy&) = delete;
  ~EditCopy() { LetSignalsGo(); }

  const std::string& path() const { return path_; }
  // What a message about an edit that was not installed ends with.
  const std::string& kept() const { return kept_; }

  // The edit is installed or was none: the copy goes, and the signals get
  // back what they had, before it goes, so that no note names a removed
  // file.
  void Remove() {
    LetSignalsGo();
    ::unlink(path_.c_str());
  }

 private:
  void LetSignalsGo() {
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      ::sigaction(kEndingSignals[i], &before_[i], nullptr);
    }
  }

  std::string path_;
  std::string kept_;
  std::string note_;
  struct sigaction before_[std::size(kEndingSignals)]{};
};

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

// What keeps the edited document from being installed, or "".
std::string DocumentProblem(const Json::Value& document) {
  const std::vector<std::string> kinds = KnownKindProblems(document);
  if (!kinds.empty()) return kinds.front();
  std::string why;
  if (JsonFileRefusal(document, &why) != 0) return "the edited document cannot be stored: " + why;
  return "";
}

// Why the edited copy did not load.
std::string CopyProblem(const JsonFileFailure& failure) {
  if (failure.line != 0) {
    return "the edited text is not valid JSON: " + DescribeSyntaxError(failure);
  }
  return "the edited copy does not load: " + failure.reason;
}

// On a terminal, whether the person wants to edit again.
bool AskToEditAgain() {
  if (::isatty(STDIN_FILENO) == 0 || ::isatty(STDERR_FILENO) == 0) return false;
  std::fputs("edit again? [Y/n] ", stderr);
  char answer[16] = "";
  if (std::fgets(answer, sizeof answer, stdin) == nullptr) return false;
  return answer[0] != 'n' && answer[0] != 'N';
}

// The file as edit starts from, read under its lock as the install reads
// it: a text that does not load is given too, so that it can be repaired.
// --expect is checked here, before the editor opens: the install takes
// only this text again, so a file that passes here is still the one
// expected when the edit is installed.
JsonFileText ReadToEdit(const Options& options) {
  JsonFileText file;
  JsonFileFailure failure;
  const JsonUpdateResult result = UpdateJsonFileText(
      options.file,
      [&file, &options](const JsonFileText& current, std::string&) {
        CheckExpectedHash(options, ContentHash(current.exists, current.text));
        file = current;
        return false;
      },
      LockWait(options), &failure, true);
  UpdateOutcome(options.file, result, failure, kExitOk);
  return file;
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

// Whether `text` loads as the settings file must: a JSON object. Else
// `failure` says why, with the place of a syntax error.
bool LoadsAsObject(const std::string& text, Json::Value& document, JsonFileFailure& failure) {
  std::string error;
  if (!ParseJson(text, document, &error)) {
    failure = LocateSyntaxError(text, error);
    return false;
  }
  if (!document.isObject()) {
    failure.reason = "the document is not a JSON object";
    return false;
  }
  return true;
}

}  // namespace

int Edit(const Options& options) {
  const std::string& path = options.file;
  const JsonFileText file = ReadToEdit(options);
  std::string original = file.text;
  if (!file.exists) original = JsonToStyledString(Json::Value(Json::objectValue));
  if (!file.loads) {
    PrintError("settings file " + Quoted(path) +
               " does not load; it opens in the editor to be repaired: " +
               DescribeLoadFailure(file.failure));
  }
  int fd = -1;
  EditCopy copy(NewCopyFile(fd));
  const bool written = WriteAll(fd, original);
  if (::close(fd) != 0 || !written) {
    copy.Remove();
    throw Failure{kExitCannotWrite, "cannot write the copy " + Quoted(copy.path())};
  }
  const std::string& kept = copy.kept();
  std::string edited;
  while (true) {
    const int status = RunEditor(copy.path());
    JsonFileFailure failure;
    Json::Value document;
    const bool read = ReadCopy(copy.path(), edited, failure);
    const bool loaded = read && LoadsAsObject(edited, document, failure);
    const bool changed = !read || edited != original;
    if (status != 0) {
      const std::string ended =
          "the editor ended with status " + std::to_string(status) + "; nothing was installed";
      if (changed) throw Failure{kExitUsage, ended + kept};
      copy.Remove();
      throw Failure{kExitUsage, ended};
    }
    if (!changed) {
      copy.Remove();
      if (!file.loads) {
        throw Failure{kExitCannotRead,
                      "no change; settings file " + Quoted(path) + " still does not load"};
      }
      Note(options, "no change");
      return kExitOk;
    }
    const std::string problem = loaded ? DocumentProblem(document) : CopyProblem(failure);
    if (problem.empty()) break;
    PrintError(problem);
    if (!AskToEditAgain()) throw Failure{kExitUsage, "nothing was installed" + kept};
  }
  int status;
  try {
    // Installed as the person wrote it, byte for byte, and only over the
    // file the copy was made from.
    JsonFileFailure failure;
    const JsonUpdateResult result = UpdateJsonFileText(
        path,
        [&](const JsonFileText& current, std::string& text) {
          if (current.exists != file.exists || current.text != file.text) {
            throw Failure{kExitCannotWrite,
                          "the settings file changed while it was edited; nothing "
                          "was installed (edit it again)"};
          }
          text = edited;
          return true;
        },
        LockWait(options), &failure, true);
    status = UpdateOutcome(path, result, failure, kExitOk);
  } catch (Failure& failure) {
    // Installed, only not yet confirmed on disk: the copy holds nothing
    // the file does not.
    if (failure.status == kExitNotDurable) {
      copy.Remove();
    } else {
      failure.message += kept;
    }
    throw;
  }
  copy.Remove();
  return status;
}

}  // namespace tool
}  // namespace vexora
