// The command table and the option table against the parser: every option
// a command's entry names is taken for it, before or after the command,
// and every other command option is refused.
#include "cli/command_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"

namespace vexora {
namespace tool {
namespace {

// The command line `words` (after the program's name) parsed and checked as
// main() does before it runs the command.
Options Parsed(std::vector<std::string> words) {
  words.insert(words.begin(), kProgram);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  Options options;
  EXPECT_EQ(ParseArguments(static_cast<int>(words.size()), argv.data(), options), Action::kRun);
  CheckCommandLine(LookUpCommand(options.words.at(0)), options);
  return options;
}

// `entry` as it is written on a command line: "--wait", "1" or "-q".
std::vector<std::string> Spelled(const OptionEntry& entry, bool letter) {
  std::vector<std::string> words = {letter ? std::string("-") + entry.letter
                                           : std::string("--") + entry.name};
  if (entry.argument == nullptr) return words;
  // A PATH, a VALUE and SECONDS alike take "1"; the others one of their words.
  const std::string argument = entry.argument;
  words.emplace_back(argument == "FORMAT"  ? "json"
                     : argument == "HASH"  ? "none"
                     : argument == "STATE" ? "present"
                                           : "1");
  return words;
}

TEST(CommandTable, EveryCommandTakesItsOwnAndTheGlobalOptions) {
  for (const Command& command : Commands()) {
    const std::vector<std::string> operands(command.min_operands, "x");
    std::vector<std::string> expected = {command.name};
    expected.insert(expected.end(), operands.begin(), operands.end());
    for (const OptionEntry& entry : OptionEntries()) {
      // --help and --version are answered before any command runs.
      if (entry.id == kOptionHelp || entry.id == kOptionVersion) continue;
      if (!entry.global && (command.options & Bit(entry.id)) == 0) continue;
      for (const bool letter : {false, true}) {
        if (letter && entry.letter == '\0') continue;
        for (const bool before : {false, true}) {
          std::vector<std::string> words = {command.name};
          const std::vector<std::string> option = Spelled(entry, letter);
          words.insert(before ? words.begin() : words.end(), option.begin(), option.end());
          words.insert(words.end(), operands.begin(), operands.end());
          SCOPED_TRACE(words[0] + " " + words[1]);
          try {
            const Options options = Parsed(words);
            EXPECT_NE(options.given & Bit(entry.id), 0u);
            EXPECT_EQ(options.words, expected);
          } catch (const Failure& failure) {
            ADD_FAILURE() << failure.message;
          }
        }
      }
    }
  }
}

TEST(CommandTable, EveryOtherCommandOptionIsRefusedNamingTheCommandsThatTakeIt) {
  for (const OptionEntry& entry : OptionEntries()) {
    if (entry.global) continue;
    EXPECT_FALSE(CommandsTaking(entry.id).empty()) << entry.name << " is no command's";
    for (const Command& command : Commands()) {
      if ((command.options & Bit(entry.id)) != 0) {
        EXPECT_NE(Synopsis(command).find(std::string("[--") + entry.name), std::string::npos)
            << Synopsis(command);
        continue;
      }
      std::vector<std::string> words = {command.name};
      const std::vector<std::string> option = Spelled(entry, false);
      words.insert(words.end(), option.begin(), option.end());
      words.insert(words.end(), command.min_operands, "x");
      SCOPED_TRACE(words[0] + " " + words[1]);
      try {
        Parsed(words);
        ADD_FAILURE() << "taken";
      } catch (const Failure& failure) {
        EXPECT_EQ(failure.status, kExitUsage);
        EXPECT_EQ(failure.message, std::string("--") + entry.name + " is an option of " +
                                       CommandsTaking(entry.id) + ", not of " + command.name +
                                       "\nTry 'vexora-settings help " + command.name +
                                       "' for more information.");
      }
    }
  }
}

}  // namespace
}  // namespace tool
}  // namespace vexora
