// The commands of vexora-settings, each given the parsed options once the
// command line has passed the command table's check (CheckCommandLine):
// the options are the command's own and the operands within its bounds.
//
// Reading commands (commands_read.cpp) see exactly what the service's
// programs see: the file completed from the defaults (load.h). Changing
// commands (commands_change.cpp, edit.cpp) work on the document the file
// holds and nothing else, so that memory-dependent defaults are never
// frozen into the file, and save it through the library's one
// read-modify-write, JsonFileTransaction (update.h), the one the service's
// own saves use: each plans its change between the transaction's Begin and
// its Install. edit and restore (restore.h) install their texts through
// the same transaction.
#ifndef VEXORA_TOOLS_COMMANDS_H_
#define VEXORA_TOOLS_COMMANDS_H_

#include "options.h"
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

// watch.cpp
int Watch(const Options& options);

// help.cpp
int Help(const Options& options);

// What set says to more than one VALUE word, most often a string that the
// shell split.
Failure SetTooManyOperands(const Options& options);

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_COMMANDS_H_
