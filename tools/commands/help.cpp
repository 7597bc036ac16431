// help: the help of the tool, or of one command, made from the tables
// (cli/help.h).
#include "cli/help.h"
#include "cli/command_table.h"
#include "cli/output.h"
#include "commands/commands.h"

namespace vexora {
namespace tool {

extern const Command kHelpCommand;

namespace {

// `help` alone is --help; `help COMMAND` is COMMAND --help, but `help help`
// is --help too.
int Help(const CommandLine& line) {
  GlobalOptions options;
  ParseOptions(line, options);
  if (line.words.size() == 1) {
    Print(HelpText());
    return kExitOk;
  }
  const Command& topic = LookUpCommand(line.words[1]);
  Print(&topic != &kHelpCommand ? CommandHelpText(topic) : HelpText());
  return kExitOk;
}

}  // namespace

// The command table's row of help (cli/command_table.h).
extern const Command kHelpCommand = {
    "help", "[COMMAND]", 0, 1, {}, "print this help, or the help of COMMAND", Help, nullptr};

}  // namespace tool
}  // namespace vexora
