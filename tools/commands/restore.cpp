// restore: PATH.prev installed over the settings file under its lock, by
// the library's one read-modify-write (JsonFileTransaction), so that the
// bytes go back as they were and the replaced file becomes PATH.prev in
// turn (a second restore undoes the first), or PATH.unloaded when it did
// not load, so that the last good copy is never lost to it. What PATH.prev
// must be to be installed is what an edited text must be: a regular file
// (never followed through a link), a text that loads, and gives no known
// setting another kind unless --force.
#include "edits/previous_version.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cli/command_table.h"
#include "cli/diagnostics.h"
#include "cli/output.h"
#include "commands/commands.h"
#include "edits/known_keys.h"
#include "edits/update.h"
#include "vexora/json_file.h"
#include "vexora/json_text.h"
#include "vexora/settings.h"

namespace vexora {
namespace tool {
namespace {

// What restore prints instead of installing: the change, read without the
// lock. A settings file that does not load is replaced whole.
int PrintDryRunRestore(const ChangeOptions& options, const PreviousVersion& previous) {
  const JsonFileText current = ReadForDryRun(options.file);
  if (!current.loads && current.exists) {
    if (current.failure.error != 0) throw CannotRead(options.file, current.failure);
    Note(options, "settings file " + Quoted(options.file) + " does not load (" +
                      current.failure.reason + "): restore would replace it whole");
  }
  Print(DescribeChange(current.document, previous.document));
  return kExitOk;
}

constexpr OptionEntry kRestoreOptions[] = {kDryRunOption, kWaitOption, kForceOption};

int Restore(const CommandLine& line) {
  ChangeOptions options;
  ParseOptions(line, options);
  const std::string& path = options.file;
  RefusePlantedLink(path);  // a dry run too, as the change would
  // A copy that cannot be restored is refused without taking the lock (or
  // making its file); the copy installed is the one read under the lock.
  const PreviousVersion first_look = ReadPreviousVersion(path, options.force);
  if (!first_look.problem.empty()) throw Failure{first_look.status, first_look.problem};
  if (options.dry_run) return PrintDryRunRestore(options, first_look);
  JsonFileFailure failure;
  JsonFileTransaction transaction;
  JsonUpdateResult result = transaction.Begin(path, LockWait(options));
  if (result.status == JsonUpdateStatus::kUnchanged) {
    const JsonFileText& current = transaction.current();
    if (!current.loads && !current.read) {
      failure = current.failure;
      result.status = JsonUpdateStatus::kCannotRead;
    } else {
      PreviousVersion previous = ReadPreviousVersion(path, options.force);
      if (!previous.problem.empty()) throw Failure{previous.status, previous.problem};
      // Without a file to replace, the restored one takes the copy's own
      // owner, group, mode and ACL.
      if (!current.exists || previous.text != current.text) {
        result = transaction.Install(previous.text, previous.path);
      }
    }
  }
  transaction.End();
  NoteKept(options, transaction);
  const std::string& kept = transaction.kept();
  const std::string from = " from " + Quoted(first_look.path);
  if (result.status == JsonUpdateStatus::kWritten && result.error == 0) {
    Note(options, "restored " + Quoted(path) + from +
                      (kept.empty() ? "" : "; the file it replaced is now " + Quoted(kept)));
  } else if (result.status == JsonUpdateStatus::kUnchanged) {
    Note(options, "settings file " + Quoted(path) + " already holds what " +
                      Quoted(first_look.path) + " holds: nothing to restore");
  }
  return UpdateOutcome(path, result, failure, kExitOk, "was restored" + from);
}

}  // namespace

// The command table's row of restore (cli/command_table.h).
extern const Command kRestoreCommand = {
    "restore",
    "",
    0,
    0,
    TableOf(kRestoreOptions),
    "install the last good copy PATH.prev, which every change and save keeps "
    "of the file it replaces, atomically under the lock; the replaced file "
    "becomes PATH.prev (PATH.unloaded when it did not load), so a second "
    "restore undoes the first; a copy that is not a regular file or would "
    "not load is refused, one that gives a known setting another kind "
    "unless --force is given; exit status 1 when there is no PATH.prev",
    Restore,
    nullptr};

}  // namespace tool
}  // namespace vexora
