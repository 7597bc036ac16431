#include "cli/command_table.h"

#include <algorithm>
#include <cstring>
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

// The order --help lists the options in, and a synopsis its command's; the
// null stands for the options not named here, in the order of the tables
// (the global one, then the commands' in the order above).
constexpr const char* kOptionOrder[] = {
    "file",   "meminfo",     "quiet",     "format", "raw",   "default",   "null",    "dry-run",
    "expect", "normalize",   "origin",    "wait",   "all",   "exit-code", "force",   "strict",
    "string", "defaults-ok", "effective", "state",  nullptr, "help",      "version",
};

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

const Command* FindCommand(const std::string& name) {
  const CommandList commands = Commands();
  const auto found = std::find_if(commands.begin(), commands.end(),
                                  [&name](const Command& command) { return name == command.name; });
  return found == commands.end() ? nullptr : &*found;
}

const Command& LookUpCommand(const std::string& name) {
  if (const Command* command = FindCommand(name)) return *command;
  const CommandList commands = Commands();
  std::vector<std::string> names;
  std::transform(commands.begin(), commands.end(), std::back_inserter(names),
                 [](const Command& command) { return std::string(command.name); });
  throw Usage("unknown command " + Quoted(name) + DidYouMean(name, names));
}

std::vector<const OptionEntry*> EveryOption() {
  std::vector<const OptionEntry*> found;
  std::vector<const OptionEntry*> walked;  // the shared tables already walked
  found.reserve(32);
  walked.reserve(8);
  const auto add = [&found, &walked](Table<OptionEntry> table, const auto& add_table) -> void {
    for (const OptionEntry& entry : table) {
      if (entry.name == nullptr) {
        if (std::find(walked.begin(), walked.end(), entry.included.first) != walked.end()) continue;
        walked.push_back(entry.included.first);
        add_table(entry.included, add_table);
      } else if (std::none_of(found.begin(), found.end(), [&entry](const OptionEntry* each) {
                   return each == &entry || (each->name[0] == entry.name[0] &&
                                             std::strcmp(each->name, entry.name) == 0);
                 })) {
        found.push_back(&entry);
      }
    }
  };
  add(GlobalOptionEntries(), add);
  for (const Command& command : Commands()) add(command.options, add);
  return found;
}

std::vector<const OptionEntry*> AllOptions() {
  const std::vector<const OptionEntry*> found = EveryOption();
  const auto named = [](const OptionEntry* entry) {
    return std::any_of(std::begin(kOptionOrder), std::end(kOptionOrder), [entry](const char* name) {
      return name != nullptr && std::strcmp(name, entry->name) == 0;
    });
  };
  std::vector<const OptionEntry*> ordered;
  for (const char* name : kOptionOrder) {
    if (name == nullptr) {
      std::copy_if(found.begin(), found.end(), std::back_inserter(ordered),
                   [&named](const OptionEntry* entry) { return !named(entry); });
      continue;
    }
    const auto at = std::find_if(found.begin(), found.end(), [name](const OptionEntry* entry) {
      return std::strcmp(entry->name, name) == 0;
    });
    if (at != found.end()) ordered.push_back(*at);
  }
  return ordered;
}

std::string Synopsis(const Command& command) {
  std::string synopsis = command.name;
  for (const OptionEntry* entry : AllOptions()) {
    if (FindOption(command.options, entry->name) == nullptr) continue;
    synopsis += std::string(" [--") + entry->name;
    if (entry->argument != nullptr) synopsis += std::string(" ") + entry->argument;
    synopsis += "]";
  }
  if (*command.operands != '\0') synopsis += std::string(" ") + command.operands;
  return synopsis;
}

std::string CommandsTaking(const std::string& name) {
  std::vector<std::string> names;
  for (const Command& command : Commands()) {
    if (FindOption(command.options, name) != nullptr) names.emplace_back(command.name);
  }
  return ListOf(names);
}

void CheckCommandLine(const Command& command, const CommandLine& line) {
  // Of the options given that the command does not take, the first that
  // --help lists.
  const bool all_taken =
      std::all_of(line.given.begin(), line.given.end(), [&command](const GivenOption& option) {
        return FindOption(command.options, option.name) != nullptr;
      });
  for (const OptionEntry* entry : all_taken ? std::vector<const OptionEntry*>() : AllOptions()) {
    const bool given = std::any_of(
        line.given.begin(), line.given.end(),
        [entry](const GivenOption& option) { return std::strcmp(option.name, entry->name) == 0; });
    if (given && FindOption(command.options, entry->name) == nullptr) {
      throw Usage(std::string("--") + entry->name + " is an option of " +
                      CommandsTaking(entry->name) + ", not of " + command.name,
                  command.name);
    }
  }
  const std::size_t count = line.words.size() - 1;
  if (count > command.max_operands && command.too_many != nullptr) {
    throw command.too_many(line);
  }
  if (count < command.min_operands || count > command.max_operands) {
    throw Usage(std::string("usage: ") + kProgram + " " + Synopsis(command), command.name);
  }
}

void ParseOptions(const CommandLine& line, GlobalOptions& options) {
  const Command& command = LookUpCommand(line.words.at(0));
  CheckCommandLine(command, line);
  options = line.global;
  for (const GivenOption& given : line.given) {
    FindOption(command.options, given.name)->store(given.argument, &options);
  }
}

}  // namespace tool
}  // namespace vexora
