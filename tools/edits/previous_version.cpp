// PATH.prev, the last good copy that every save keeps of the file it
// replaces: read as restore takes it, and named where the file does not
// load (check).
#include "edits/previous_version.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cli/diagnostics.h"
#include "cli/output.h"
#include "edits/known_keys.h"
#include "vexora/json_file.h"
#include "vexora/settings.h"

namespace vexora {
namespace tool {

std::string RestoreCommand(const GlobalOptions& options) {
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

void NoteUnloaded(const GlobalOptions& options) {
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

void NameThePreviousVersion(const GlobalOptions& options, Failure& failure) {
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

}  // namespace tool
}  // namespace vexora
