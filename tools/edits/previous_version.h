// The last good copy of the settings file, PATH.prev, which every save
// keeps (JsonPreviousPath): read as restore (commands/restore.cpp)
// installs it, and named by check when the file does not load.
#ifndef VEXORA_TOOLS_EDITS_PREVIOUS_VERSION_H_
#define VEXORA_TOOLS_EDITS_PREVIOUS_VERSION_H_

#include <json/value.h>

#include <string>

#include "cli/options.h"
#include "edits/load.h"

namespace vexora {
namespace tool {

// PATH.prev as restore takes it: its text and document, or why restore
// refuses it with the exit status to end with: 1 (kExitNotFound) when there
// is none, 3 when it cannot be read (a link, not a regular file), 2 when it
// does not load or gives a known setting another kind (the rules of edit;
// --force restores the latter all the same).
struct PreviousVersion {
  std::string path;  // PATH.prev
  std::string text;
  Json::Value document;
  int status = kExitOk;
  std::string problem;  // the message that ends restore, or ""
  std::string reason;   // the same in a few words, for check
};

// Reads PATH.prev of the settings file at `path`, never through a link and
// only when it is a regular file; with `force` a known setting of another
// kind is no refusal.
PreviousVersion ReadPreviousVersion(const std::string& path, bool force = false);

// The command that restores the settings file the options name, quoted:
// 'vexora-settings restore' for the service's own file, else
// 'vexora-settings --file PATH restore'.
std::string RestoreCommand(const GlobalOptions& options);

// For check: the failure of a settings file that exists but does not load
// (exit status 3), when the file has a PATH.prev, gets one more line after
// the reason:
//   "the last good copy 'PATH.prev' loads; 'vexora-settings restore'
//    installs it" ("vexora-settings --file PATH restore" for another file),
// or "the previous version 'PATH.prev' cannot be restored either: REASON".
// Any other failure is left as it is.
void NameThePreviousVersion(const GlobalOptions& options, Failure& failure);

// For check and restore: where a writer replaced a file that did not load
// and kept its text as PATH.unloaded (JsonUnloadedPath), a note on
// standard error names it and how to repair it; nothing otherwise.
void NoteUnloaded(const GlobalOptions& options);

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_EDITS_PREVIOUS_VERSION_H_
