// restore: PATH.prev installed over the settings file under its lock, by
// the library's one read-modify-write (JsonFileTransaction), so that the
// bytes go back as they were and the replaced file becomes PATH.prev in
// turn (a second restore undoes the first), or PATH.unloaded when it did
// not load, so that the last good copy is never lost to it. What PATH.prev
// must be to be installed is what an edited text must be: a regular file
// (never followed through a link), a text that loads, and gives no known
// setting another kind unless --force.
#include "restore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "commands.h"
#include "diagnostics.h"
#include "known_keys.h"
#include "output.h"
#include "update.h"
#include "vexora/json_file.h"
#include "vexora/json_text.h"
#include "vexora/settings.h"

namespace vexora {
namespace tool {
namespace {

// What restore prints instead of installing: the change, read without the
// lock. A settings file that does not load is replaced whole.
int DryRun(const Options& options, const PreviousVersion& previous) {
  Json::Value current(Json::objectValue);
  JsonFileFailure failure;
  if (!LoadJsonObjectFile(options.file, current, &failure) && failure.error != ENOENT) {
    if (failure.error != 0) throw CannotRead(options.file, failure);
    Note(options, "settings file " + Quoted(options.file) + " does not load (" + failure.reason +
                      "): restore would replace it whole");
    current = Json::Value(Json::objectValue);
  }
  Print(DescribeChange(current, previous.document));
  return kExitOk;
}

}  // namespace

std::string RestoreCommand(const Options& options) {
  std::string command = std::string(kProgram);
  if (options.file != settings::kSettingsPath) command += " --file " + options.file;
  return Quoted(command + " restore");
}

PreviousVersion ReadPreviousVersion(const std::string& path, bool force) {
  PreviousVersion previous;
  // Beside the file that an administrator's link names, where saves keep it.
  std::string file = path;
  (void)ResolveSettingsLink(path, file);
  previous.path = JsonPreviousPath(file);
  const std::string named = Quoted(previous.path);
  JsonFileFailure failure;
  // Never through a link: whoever may write the directory could make the
  // copy name a file only root may read.
  if (!LoadJsonObjectFileNoFollow(previous.path, previous.document, &failure, &previous.text)) {
    if (failure.error == ENOENT) {
      previous.status = kExitNotFound;
      previous.reason = "there is none";
      previous.problem = "there is no previous version " + named + " to restore";
    } else if (failure.error != 0) {
      previous.status = kExitCannotRead;
      previous.reason = failure.reason;
      previous.problem = "cannot read the previous version " + named + ": " + failure.reason;
    } else {
      previous.status = kExitUsage;
      previous.reason = "it does not load: " + failure.reason;
      previous.problem = "the previous version " + named +
                         " does not load, so it is not restored: " + DescribeLoadFailure(failure);
    }
    return previous;
  }
  const std::vector<std::string> kinds = KnownKindProblems(previous.document);
  if (!kinds.empty() && !force) {
    previous.status = kExitUsage;
    previous.reason = kinds.front();
    previous.problem = "the previous version " + named + " is not restored: " + kinds.front() +
                       " (--force restores it all the same)";
  }
  return previous;
}

void NoteUnloaded(const Options& options) {
  // Beside the file that an administrator's link names, where saves keep it.
  std::string file = options.file;
  (void)ResolveSettingsLink(options.file, file);
  const std::string unloaded = JsonUnloadedPath(file);
  struct stat st {};
  if (::lstat(unloaded.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  Note(options, "note: " + Quoted(unloaded) +
                    " keeps the text of a settings file that did not load and was replaced; "
                    "to repair that text, copy it over the settings file and run " +
                    Quoted(std::string(kProgram) +
                           (options.file != settings::kSettingsPath ? " --file " + options.file
                                                                    : std::string()) +
                           " edit") +
                    ", then remove it");
}

void NameThePreviousVersion(const Options& options, Failure& failure) {
  // A path whose presence cannot be checked is no file that does not load.
  if (failure.status != kExitCannotRead || ::access(options.file.c_str(), F_OK) != 0) return;
  // Without a copy there is nothing to offer, and nothing is added.
  const PreviousVersion previous = ReadPreviousVersion(options.file);
  if (previous.status == kExitNotFound) return;
  const std::string named = Quoted(previous.path);
  const std::string note =
      previous.problem.empty()
          ? "the last good copy " + named + " loads; " + RestoreCommand(options) + " installs it"
          : "the previous version " + named + " cannot be restored either: " + previous.reason;
  failure.message += "\n" + std::string(kProgram) + ": " + note;
}

int Restore(const Options& options) {
  const std::string& path = options.file;
  std::string target;
  std::string why;
  if (ResolveSettingsLink(path, target, &why) != 0) {  // a dry run too, as the change would
    throw Failure{kExitCannotWrite, "cannot write settings file " + Quoted(path) + ": " + why};
  }
  // A copy that cannot be restored is refused without taking the lock (or
  // making its file); the copy installed is the one read under the lock.
  const PreviousVersion first_look = ReadPreviousVersion(path, options.force);
  if (!first_look.problem.empty()) throw Failure{first_look.status, first_look.problem};
  if (options.dry_run) return DryRun(options, first_look);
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
  switch (result.status) {
    case JsonUpdateStatus::kWritten:
      if (result.error != 0) {
        throw Failure{kExitNotDurable, "settings file " + Quoted(path) + " was restored" + from +
                                           ", but " + result.detail};
      }
      Note(options, "restored " + Quoted(path) + from +
                        (kept.empty() ? "" : "; the file it replaced is now " + Quoted(kept)));
      return kExitOk;
    case JsonUpdateStatus::kUnchanged:
      Note(options, "settings file " + Quoted(path) + " already holds what " +
                        Quoted(first_look.path) + " holds: nothing to restore");
      return kExitOk;
    case JsonUpdateStatus::kCannotRead:
      throw CannotRead(path, failure);
    case JsonUpdateStatus::kRefused:
      throw Failure{kExitUsage, result.detail};
    case JsonUpdateStatus::kCannotLock:
      throw Failure{kExitCannotWrite, result.detail};
    case JsonUpdateStatus::kCannotWrite:
      break;
  }
  throw Failure{kExitCannotWrite,
                "cannot write settings file " + Quoted(path) + ": " + result.detail};
}

}  // namespace tool
}  // namespace vexora
