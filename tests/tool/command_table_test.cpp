// The command table and the option tables against the reading of the
// command line and the commands' parse: every option of a command's table
// is taken for it, before or after the command, and stored where its entry
// says; every other command's option is refused by the command itself; an
// option's name means one thing in every table.
#include "cli/command_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <typeinfo>
#include <vector>

#include "cli/options.h"
#include "edits/load.h"
#include "edits/update.h"

namespace vexora {
namespace tool {
namespace {

// The command line `words` (after the program's name) as main() reads it.
CommandLine Read(std::vector<std::string> words) {
  words.insert(words.begin(), kProgram);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  CommandLine line = ReadCommandLine(static_cast<int>(words.size()), argv.data());
  // The arguments point into `words`: copied, so that they outlive them.
  static std::deque<std::string> kept;
  for (GivenOption& given : line.given) {
    if (given.argument == nullptr) continue;
    kept.emplace_back(given.argument);
    given.argument = kept.back().c_str();
  }
  return line;
}

bool IsGlobal(const OptionEntry& entry) {
  return FindOption(GlobalOptionEntries(), entry.name) == &entry;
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

// Whether the global option `name` was stored in `global`.
bool GlobalGiven(const GlobalOptions& global, const std::string& name) {
  if (name == "file") return global.file == "1";
  if (name == "meminfo") return global.meminfo == "1" && global.meminfo_given;
  if (name == "quiet") return global.quiet;
  ADD_FAILURE() << "a global option the test does not know: --" << name;
  return false;
}

TEST(CommandTable, EveryCommandTakesItsOwnAndTheGlobalOptions) {
  for (const Command& command : Commands()) {
    const std::vector<std::string> operands(command.min_operands, "x");
    std::vector<std::string> expected = {command.name};
    expected.insert(expected.end(), operands.begin(), operands.end());
    for (const OptionEntry* entry : AllOptions()) {
      // --help and --version are answered before any command runs.
      if (std::strcmp(entry->name, "help") == 0 || std::strcmp(entry->name, "version") == 0) {
        continue;
      }
      const bool global = IsGlobal(*entry);
      if (!global && FindOption(command.options, entry->name) == nullptr) continue;
      for (const bool letter : {false, true}) {
        if (letter && entry->letter == '\0') continue;
        for (const bool before : {false, true}) {
          std::vector<std::string> words = {command.name};
          const std::vector<std::string> option = Spelled(*entry, letter);
          words.insert(before ? words.begin() : words.end(), option.begin(), option.end());
          words.insert(words.end(), operands.begin(), operands.end());
          SCOPED_TRACE(words[0] + " " + words[1]);
          try {
            const CommandLine line = Read(words);
            CheckCommandLine(command, line);
            EXPECT_EQ(line.words, expected);
            if (global) {
              EXPECT_TRUE(GlobalGiven(line.global, entry->name));
              EXPECT_TRUE(line.given.empty());
            } else {
              ASSERT_EQ(line.given.size(), 1u);
              EXPECT_STREQ(line.given[0].name, entry->name);
              if (entry->argument == nullptr) {
                EXPECT_EQ(line.given[0].argument, nullptr);
              } else {
                EXPECT_EQ(line.given[0].argument, option.at(1));
              }
            }
          } catch (const Failure& failure) {
            ADD_FAILURE() << failure.message;
          }
        }
      }
    }
  }
}

// Each command parses its line itself: run with an option of another
// command, it refuses it before it does anything.
TEST(CommandTable, EveryOtherCommandOptionIsRefusedNamingTheCommandsThatTakeIt) {
  for (const OptionEntry* entry : AllOptions()) {
    if (IsGlobal(*entry)) continue;
    EXPECT_FALSE(CommandsTaking(entry->name).empty()) << entry->name << " is no command's";
    for (const Command& command : Commands()) {
      if (FindOption(command.options, entry->name) != nullptr) {
        EXPECT_NE(Synopsis(command).find(std::string("[--") + entry->name), std::string::npos)
            << Synopsis(command);
        continue;
      }
      std::vector<std::string> words = {command.name};
      const std::vector<std::string> option = Spelled(*entry, false);
      words.insert(words.end(), option.begin(), option.end());
      words.insert(words.end(), command.min_operands, "x");
      SCOPED_TRACE(words[0] + " " + words[1]);
      try {
        CommandLine line = Read(words);
        line.global.file = "/nonexistent/settings";
        line.global.meminfo = "/nonexistent/meminfo";
        command.run(line);
        ADD_FAILURE() << "taken";
      } catch (const Failure& failure) {
        EXPECT_EQ(failure.status, kExitUsage);
        EXPECT_EQ(failure.message, std::string("--") + entry->name + " is an option of " +
                                       CommandsTaking(entry->name) + ", not of " + command.name +
                                       "\nTry 'vexora-settings help " + command.name +
                                       "' for more information.");
      }
    }
  }
}

// --help lists each name once, with the help of the first table that has
// it, and the reading takes its argument by the first too: every table
// that has a name must give it the same letter, argument and help. A
// command's table never has a global option's name, and no two options
// share a letter.
TEST(CommandTable, AnOptionNameMeansOneThingInEveryTable) {
  std::vector<Table<OptionEntry>> tables = {GlobalOptionEntries()};
  for (const Command& command : Commands()) tables.push_back(command.options);
  const std::vector<const OptionEntry*> every = AllOptions();
  for (std::size_t i = 0; i < tables.size(); ++i) {
    ForEachOption(tables[i], [&](const OptionEntry& entry) {
      SCOPED_TRACE(entry.name);
      const auto listed = std::find_if(every.begin(), every.end(), [&](const OptionEntry* each) {
        return std::strcmp(each->name, entry.name) == 0;
      });
      ASSERT_NE(listed, every.end()) << "--help does not list it";
      EXPECT_EQ(entry.letter, (*listed)->letter);
      EXPECT_STREQ(entry.argument, (*listed)->argument);
      EXPECT_STREQ(entry.help, (*listed)->help);
      if (i > 0) {
        EXPECT_EQ(FindOption(GlobalOptionEntries(), entry.name), nullptr)
            << "a command's table has a global option";
      }
    });
  }
  for (std::size_t i = 0; i < every.size(); ++i) {
    for (std::size_t j = i + 1; j < every.size(); ++j) {
      EXPECT_STRNE(every[i]->name, every[j]->name);
      if (every[i]->letter != '\0') {
        EXPECT_NE(every[i]->letter, every[j]->letter) << every[i]->name << ", " << every[j]->name;
      }
    }
  }
}

// The shared tables store each option where their entry says, in the
// struct of the readers or the changes, whichever command includes them;
// the global options go to the struct's own part.
TEST(CommandTable, TheSharedTablesStoreWhereTheirEntriesSay) {
  ChangeOptions change;
  ParseOptions(
      Read({"unset", "--format", "json", "--dry-run", "--expect", "none", "--normalize", "--wait",
            "2.5", "--exit-code", "-q", "-f", "/srv/settings", "-m", "/srv/m", "x"}),
      change);
  EXPECT_TRUE(change.json);
  EXPECT_TRUE(change.dry_run);
  EXPECT_EQ(change.expect, "none");
  EXPECT_TRUE(change.normalize);
  EXPECT_EQ(change.wait_seconds, 2.5);
  EXPECT_TRUE(change.exit_code);
  EXPECT_FALSE(change.force);
  EXPECT_TRUE(change.quiet);
  EXPECT_EQ(change.file, "/srv/settings");
  EXPECT_EQ(change.meminfo, "/srv/m");
  EXPECT_TRUE(change.meminfo_given);

  ChangeOptions restore;
  ParseOptions(Read({"restore", "--force", "--wait", "0", "--dry-run"}), restore);
  EXPECT_TRUE(restore.force);
  EXPECT_TRUE(restore.dry_run);
  EXPECT_EQ(restore.wait_seconds, 0.0);
  EXPECT_FALSE(restore.json);
  EXPECT_EQ(restore.file, settings::kSettingsPath);
  EXPECT_FALSE(restore.meminfo_given);

  ChangeOptions edit;
  ParseOptions(Read({"edit", "--expect", "sha256:" + std::string(64, 'a')}), edit);
  EXPECT_EQ(edit.expect, "sha256:" + std::string(64, 'a'));
  EXPECT_EQ(edit.wait_seconds, kJsonLockWaitSeconds);

  ReadOptions read;
  ParseOptions(Read({"--defaults-ok", "show", "--format=json"}), read);
  EXPECT_TRUE(read.json);
  EXPECT_TRUE(read.defaults_ok);
  ReadOptions text;
  ParseOptions(Read({"diff", "--format", "json", "--format", "text"}), text);
  EXPECT_FALSE(text.json) << "the last --format given holds";
}

// An entry reaches its member through the struct it belongs to: parsed into
// a struct that lacks it, an option fails loudly instead of writing there.
TEST(CommandTable, AnOptionParsedIntoAnotherStructFails) {
  ChangeOptions options;
  EXPECT_THROW(ParseOptions(Read({"set", "--string", "k", "v"}), options), std::bad_cast);
  ReadOptions reader;
  EXPECT_THROW(ParseOptions(Read({"get", "--raw", "k"}), reader), std::bad_cast);
  // Without that option the same struct takes the line.
  ParseOptions(Read({"set", "--dry-run", "k", "v"}), options);
  EXPECT_TRUE(options.dry_run);
}

// The command word is found knowing which options of any command take an
// argument: an argument that is a command's name is still the argument.
TEST(CommandTable, AnOptionsArgumentIsNeverTheCommandWord) {
  const CommandLine line =
      Read({"--default", "set", "-f", "show", "get", "--default", "apply", "zz"});
  EXPECT_EQ(line.words, (std::vector<std::string>{"get", "zz"}));
  EXPECT_EQ(line.global.file, "show");
  ASSERT_EQ(line.given.size(), 2u);
  EXPECT_STREQ(line.given[0].name, "default");
  EXPECT_STREQ(line.given[0].argument, "set");
  EXPECT_STREQ(line.given[1].name, "default");
  EXPECT_STREQ(line.given[1].argument, "apply");
}

}  // namespace
}  // namespace tool
}  // namespace vexora
