// The commands of vexora-settings, each given the parsed options once the
// command line has passed the command table's check (CheckCommandLine):
// the options are the command's own and the operands within its bounds.
//
// One file per command in commands/. Reading commands (show, get, diff,
// check) see exactly what the service's programs see: the file completed
// from the defaults (edits/load.h); defaults, meminfo and categories do not
// read the file at all, so a broken file hides nothing of what they tell.
// Changing commands (set, unset, reset, apply, edit) work on the document the file
// holds and nothing else, so that memory-dependent defaults are never
// frozen into the file, and save it through the library's one
// read-modify-write, JsonFileTransaction (edits/update.h), the one the service's
// own saves use: each plans its change between the transaction's Begin and
// its Install. edit and restore (edits/previous_version.h) install their texts through
// the same transaction.
#ifndef VEXORA_TOOLS_COMMANDS_COMMANDS_H_
#define VEXORA_TOOLS_COMMANDS_COMMANDS_H_

#include "cli/options.h"
#include "tool.h"

namespace vexora {
namespace tool {

int Show(const Options& options);
int Get(const Options& options);
int Diff(const Options& options);
int Defaults(const Options& options);
int Meminfo(const Options& options);
int Categories(const Options& options);
int Check(const Options& options);

int Set(const Options& options);
int Unset(const Options& options);
int Reset(const Options& options);
int Apply(const Options& options);
int Edit(const Options& options);
int Restore(const Options& options);

int Watch(const Options& options);

int Help(const Options& options);

// What set says to more than one VALUE word, most often a string that the
// shell split.
Failure SetTooManyOperands(const Options& options);

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_COMMANDS_COMMANDS_H_
