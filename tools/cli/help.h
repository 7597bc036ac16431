// The help of vexora-settings: --help, `help COMMAND` and `COMMAND --help`.
// The command and option lines are made from the command and option
// tables, so they name what the parser takes; the manual page
// (vexora-settings.1) and the bash completion are written by hand, and a
// test checks that they name the same commands and options.
#ifndef VEXORA_TOOLS_CLI_HELP_H_
#define VEXORA_TOOLS_CLI_HELP_H_

#include <string>

#include "cli/command_table.h"

namespace vexora {
namespace tool {

// Every command and option, the notes, the exit statuses and examples.
std::string HelpText();

// One command's synopsis and summary.
std::string CommandHelpText(const Command& command);

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_CLI_HELP_H_
