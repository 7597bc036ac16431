// The commands of vexora-settings, each given the command line as main()
// read it (CommandLine, cli/options.h). Each parses it first by its own
// option table into a struct of its own (ParseOptions, cli/command_table.h),
// which refuses another command's option and operands outside its bounds.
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

#include "cli/command_table.h"
#include "cli/options.h"
#include "tool.h"

namespace vexora {
namespace tool {

// Each file here defines its command's row of the table (Command, in
// cli/command_table.h) and keeps its option table, its options struct and
// the function that runs it to itself.

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_COMMANDS_COMMANDS_H_
