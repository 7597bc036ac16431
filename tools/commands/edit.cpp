// edit: the settings file's text in the editor a person chose, and the
// edited text installed through the library's one read-modify-write
// (JsonFileTransaction) when it would load.
//
// From the first edit on, the copy the editor works on may hold the only
// version of the person's work: it is removed only once its text is
// installed or found unchanged, and until then every message that ends the
// command, and every signal that ends the tool, says where it is. The lock
// is not held while the editor runs (a person may take an hour); the
// update instead refuses to install over a file that changed meanwhile.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <json/value.h>

#include "cli/command_table.h"
#include "cli/content_hash.h"
#include "cli/diagnostics.h"
#include "cli/editor.h"
#include "cli/output.h"
#include "commands/commands.h"
#include "edits/known_keys.h"
#include "edits/load.h"
#include "edits/update.h"
#include "vexora/json_file.h"
#include "vexora/json_text.h"

namespace vexora {
namespace tool {
namespace {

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
JsonFileText ReadToEdit(const ChangeOptions& options) {
  JsonFileTransaction transaction;
  JsonUpdateResult result = transaction.Begin(options.file, LockWait(options));
  JsonFileFailure failure;
  if (result.status == JsonUpdateStatus::kUnchanged) {
    const JsonFileText& current = transaction.current();
    if (!current.loads && !current.read) {
      // Not read at all: nothing to repair in the editor.
      failure = current.failure;
      result.status = JsonUpdateStatus::kCannotRead;
    } else {
      CheckExpectedHash(options, ContentHash(current.exists, current.text));
    }
  }
  UpdateOutcome(options.file, result, failure, kExitOk);
  return transaction.current();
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

constexpr OptionEntry kEditOptions[] = {kExpectOption, kWaitOption};

int Edit(const CommandLine& line) {
  ChangeOptions options;
  ParseOptions(line, options);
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
    JsonFileTransaction transaction;
    JsonUpdateResult result = transaction.Begin(path, LockWait(options));
    if (result.status == JsonUpdateStatus::kUnchanged) {
      const JsonFileText& current = transaction.current();
      if (current.exists != file.exists || current.text != file.text || current.read != file.read) {
        throw Failure{kExitCannotWrite,
                      "the settings file changed while it was edited; nothing "
                      "was installed (edit it again)"};
      }
      if (!current.exists || edited != current.text) result = transaction.Install(edited);
    }
    transaction.End();
    NoteKept(options, transaction);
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

}  // namespace

// The command table's row of edit (cli/command_table.h).
extern const Command kEditCommand = {
    "edit",
    "",
    0,
    0,
    TableOf(kEditOptions),
    "open a copy of the file in $VISUAL or $EDITOR (else sensible-editor, "
    "editor or vi) and install the "
    "edited text atomically under the lock; text that would not load or that "
    "gives a known setting another kind is refused (on a terminal, you may "
    "edit again); an unchanged copy installs nothing; an edit that is not "
    "installed stays in the copy, whose path the message gives",
    Edit,
    nullptr};

}  // namespace tool
}  // namespace vexora
