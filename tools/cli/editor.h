// The copy of the settings file that edit hands to the editor a person
// chose, the editor's run, and the signals around both: while the editor
// runs, ^C and ^\ are the editor's; from the first edit on, a signal that
// ends the tool says where the copy, perhaps the only version of the
// person's work, is kept.
#ifndef VEXORA_TOOLS_CLI_EDITOR_H_
#define VEXORA_TOOLS_CLI_EDITOR_H_

#include <csignal>
#include <cstddef>
#include <string>

#include "vexora/json_file.h"

namespace vexora {
namespace tool {

// How many signals end the tool from its terminal or from another process
// (hangup, interrupt, quit, termination).
constexpr std::size_t kEditEndingSignals = 4;

// The copy that `edit` hands to the editor. From the first edit on it may
// hold the only version of the person's work, so it is removed only once
// its text is installed or found unchanged; until then a signal that ends
// the tool says where it is instead of leaving it without a word. A signal
// the tool was started with ignored (nohup) stays ignored.
class EditCopy {
 public:
  explicit EditCopy(std::string path);
  EditCopy(const EditCopy&) = delete;
  EditCopy& operator=(const EditCopy&) = delete;
  ~EditCopy();

  const std::string& path() const { return path_; }
  // What a message about an edit that was not installed ends with.
  const std::string& kept() const { return kept_; }

  // The edit is installed or was none: the copy goes, and the signals get
  // back what they had, before it goes, so that no note names a removed
  // file.
  void Remove();

 private:
  void LetSignalsGo();

  std::string path_;
  std::string kept_;
  std::string note_;
  struct sigaction before_[kEditEndingSignals] {};
};

// The editor `edit` runs, as Debian's policy has it: $VISUAL, else
// $EDITOR (each unless empty), as a command line in `command`; else the
// first of sensible-editor, editor and vi on PATH, by its path in
// `program`. Both empty: there is none.
struct EditorChoice {
  std::string command;
  std::string program;
};
EditorChoice ChooseEditor();

// The path of the executable regular file `name` in the first directory of
// `path` (a PATH value; null: "/usr/bin:/bin") that holds one; only
// absolute directories count. "" when there is none.
std::string FindOnPath(const std::string& name, const char* path);

// Runs the editor on `file` and returns its exit status (128 + the signal
// that ended it), or -1 when it could not be started; 127, after saying
// so, when there is no editor to run. See editor.cpp for how it runs and
// how the signals are handed over.
int RunEditor(const std::string& file);

// Writes `text` to `fd` whole.
bool WriteAll(int fd, const std::string& text);

// A new file for the copy in $TMPDIR (else /tmp): its path, and in `fd`
// the descriptor it is open on. Throws the Failure when none can be made.
std::string NewCopyFile(int& fd);

// The edited copy's text, read whole up to the settings file's size limit;
// false, with the reason in `failure`, when it cannot be.
bool ReadCopy(const std::string& path, std::string& text, JsonFileFailure& failure);

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_CLI_EDITOR_H_
