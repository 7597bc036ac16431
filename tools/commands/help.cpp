// help: the help of the tool, or of one command, made from the tables
// (cli/help.h).
#include "cli/help.h"
#include "cli/command_table.h"
#include "cli/output.h"
#include "commands/commands.h"

namespace vexora {
namespace tool {

// `help` alone is --help; `help COMMAND` is COMMAND --help, but `help help`
// is --help too.
int Help(const Options& options) {
  if (options.words.size() == 1) {
    Print(HelpText());
    return kExitOk;
  }
  const Command& topic = LookUpCommand(options.words[1]);
  Print(topic.run != Help ? CommandHelpText(topic) : HelpText());
  return kExitOk;
}

}  // namespace tool
}  // namespace vexora
