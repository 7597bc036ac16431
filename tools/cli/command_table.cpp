#include "cli/command_table.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "cli/diagnostics.h"
#include "cli/output.h"

namespace vexora {
namespace tool {

// Every command, in the order --help lists them. Each command's file in
// commands/ defines its row: operands, the options it takes, its help and
// the function that runs it. A new command is that file and a line here.
extern const Command kShowCommand;        // commands/show.cpp
extern const Command kGetCommand;         // commands/get.cpp
extern const Command kSetCommand;         // commands/set.cpp
extern const Command kUnsetCommand;       // commands/unset.cpp
extern const Command kResetCommand;       // commands/reset.cpp
extern const Command kApplyCommand;       // commands/apply.cpp
extern const Command kEditCommand;        // commands/edit.cpp
extern const Command kRestoreCommand;     // commands/restore.cpp
extern const Command kDiffCommand;        // commands/diff.cpp
extern const Command kDefaultsCommand;    // commands/defaults.cpp
extern const Command kMeminfoCommand;     // commands/meminfo.cpp
extern const Command kCategoriesCommand;  // commands/categories.cpp
extern const Command kCheckCommand;       // commands/check.cpp
extern const Command kWatchCommand;       // commands/watch.cpp
extern const Command kHelpCommand;        // commands/help.cpp

constexpr const Command* const kCommands[] = {
    &kShowCommand,    &kGetCommand,        &kSetCommand,     &kUnsetCommand, &kResetCommand,
    &kApplyCommand,   &kEditCommand,       &kRestoreCommand, &kDiffCommand,  &kDefaultsCommand,
    &kMeminfoCommand, &kCategoriesCommand, &kCheckCommand,   &kWatchCommand, &kHelpCommand,
};

namespace {

// "a", "a and b", "a, b and c".
std::string ListOf(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
    list += names[i];
  }
  return list;
}

}  // namespace

CommandList Commands() { return {kCommands, std::size(kCommands)}; }

const Command& LookUpCommand(const std::string& name) {
  std::vector<std::string> names;
  for (const Command& command : Commands()) {
    if (name == command.name) return command;
    names.emplace_back(command.name);
  }
  throw Usage("unknown command " + Quoted(name) + DidYouMean(name, names));
}

std::string Synopsis(const Command& command) {
  std::string synopsis = command.name;
  for (const OptionEntry& entry : OptionEntries()) {
    if ((command.options & Bit(entry.id)) == 0) continue;
    synopsis += std::string(" [--") + entry.name;
    if (entry.argument != nullptr) synopsis += std::string(" ") + entry.argument;
    synopsis += "]";
  }
  if (*command.operands != '\0') synopsis += std::string(" ") + command.operands;
  return synopsis;
}

std::string CommandsTaking(OptionId id) {
  std::vector<std::string> names;
  for (const Command& command : Commands()) {
    if ((command.options & Bit(id)) != 0) names.emplace_back(command.name);
  }
  return ListOf(names);
}

void CheckCommandLine(const Command& command, const Options& options) {
  const Table<OptionEntry> entries = OptionEntries();
  const OptionEntry* refused =
      std::find_if(entries.begin(), entries.end(), [&](const OptionEntry& entry) {
        return !entry.global && (options.given & Bit(entry.id)) != 0 &&
               (command.options & Bit(entry.id)) == 0;
      });
  if (refused != entries.end()) {
    throw Usage(std::string("--") + refused->name + " is an option of " +
                    CommandsTaking(refused->id) + ", not of " + command.name,
                command.name);
  }
  const std::size_t count = options.words.size() - 1;
  if (count > command.max_operands && command.too_many != nullptr) {
    throw command.too_many(options);
  }
  if (count < command.min_operands || count > command.max_operands) {
    throw Usage(std::string("usage: ") + kProgram + " " + Synopsis(command), command.name);
  }
}

}  // namespace tool
}  // namespace vexora
