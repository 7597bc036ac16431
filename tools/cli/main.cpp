// vexora-settings: reads and changes the Vexora settings file from a shell.
//
// main() sets up the standard descriptors, reads the command line
// (options.h), finds the command in the command table (command_table.h)
// and runs it, and the command parses its options and operands by its
// table; tool.h lists where each part lives. A command ends by returning
// its exit status or by throwing a Failure, whose message main() prints.
#include <exception>
#include <string>

#include "cli/command_table.h"
#include "cli/help.h"
#include "cli/options.h"
#include "cli/output.h"
#include "tool.h"

#ifndef VEXORA_VERSION
#error "VEXORA_VERSION must be defined by the build"
#endif

namespace vexora {
namespace tool {
namespace {

int Run(int argc, char** argv) {
  const CommandLine line = ReadCommandLine(argc, argv);
  const GlobalOptions& global = line.global;
  if (global.version && !global.help) {
    Print(std::string(kProgram) + " " + VEXORA_VERSION + "\n");
    return kExitOk;
  }
  if (line.words.empty()) {
    if (global.help) {
      Print(HelpText());
      return kExitOk;
    }
    throw Usage("no command given");
  }
  const Command& command = LookUpCommand(line.words[0]);
  // "COMMAND --help" and "help COMMAND" both show the command's help,
  // whatever else the line holds.
  if (global.help) {
    Print(CommandHelpText(command));
    return kExitOk;
  }
  return command.run(line);
}

}  // namespace
}  // namespace tool
}  // namespace vexora

int main(int argc, char** argv) {
  using vexora::tool::PrintError;
  const bool output_closed = vexora::tool::OpenStandardDescriptors();
  int status;
  try {
    status = vexora::tool::Run(argc, argv);
  } catch (const vexora::tool::Failure& failure) {
    PrintError(failure.message);
    status = failure.status;
  } catch (const std::exception& error) {
    PrintError(std::string("unexpected failure: ") + error.what());
    status = vexora::tool::kExitInternal;
  }
  return vexora::tool::FinishOutput(status, output_closed);
}
