// What a command reads from standard input: apply's change set, set's
// VALUE given as "-".
#ifndef VEXORA_TOOLS_CLI_INPUT_H_
#define VEXORA_TOOLS_CLI_INPUT_H_

#include <string>

namespace vexora {
namespace tool {

// Standard input, whole, up to the size a settings file may have; `what`
// names it in the messages ("the change set", "VALUE"). Throws Failure
// (exit status 2) past that size or when it cannot be read.
std::string ReadStandardInput(const std::string& what);

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_CLI_INPUT_H_
