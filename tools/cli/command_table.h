// The command table of vexora-settings: for each command its operands, its
// option table, its help and the function that runs it. The synopses of
// --help and of usage errors are made from it, and each command parses its
// command line by it (ParseOptions).
#ifndef VEXORA_TOOLS_CLI_COMMAND_TABLE_H_
#define VEXORA_TOOLS_CLI_COMMAND_TABLE_H_

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "cli/options.h"
#include "tool.h"

namespace vexora {
namespace tool {

// The most KEYs one command takes.
constexpr std::size_t kMaxKeys = 1000;

struct Command {
  const char* name;
  const char* operands;        // as the synopsis shows them ("KEY VALUE"), or ""
  std::size_t min_operands;    // how many it needs
  std::size_t max_operands;    // how many it takes at most
  Table<OptionEntry> options;  // its option table (the global options are every command's)
  const char* summary;         // what it does, for --help
  // Runs it: it parses the command line by its table (ParseOptions) first.
  int (*run)(const CommandLine&);
  // What to say instead of the usage line when more than max_operands
  // are given, or null.
  Failure (*too_many)(const CommandLine&);
};

// The commands, walked as `for (const Command& command : Commands())`.
class CommandList {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Command;
    using difference_type = std::ptrdiff_t;
    using pointer = const Command*;
    using reference = const Command&;

    explicit Iterator(const Command* const* at) : at_(at) {}
    const Command& operator*() const { return **at_; }
    const Command* operator->() const { return *at_; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++at_;
      return before;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }
    bool operator!=(const Iterator& other) const { return at_ != other.at_; }

   private:
    const Command* const* at_;
  };
  CommandList(const Command* const* first, std::size_t size) : first_(first), size_(size) {}
  Iterator begin() const { return Iterator(first_); }
  Iterator end() const { return Iterator(first_ + size_); }

 private:
  const Command* const* first_;
  std::size_t size_;
};

// Every command, in the order --help lists them.
CommandList Commands();

// The command called `name`; an unknown one is a usage error with a "did
// you mean".
const Command& LookUpCommand(const std::string& name);
// The command called `name`, or null.
const Command* FindCommand(const std::string& name);

// Every option, each name once: the global ones and those of every
// command's table, in the order --help lists them (and a synopsis its
// command's).
std::vector<const OptionEntry*> AllOptions();
// The same in the order of the tables (the global one, then the commands'
// in the order of the list): what the command line is read against, where
// the order does not count.
std::vector<const OptionEntry*> EveryOption();

// The command's synopsis, after the program's name:
// "get [--raw] [--default VALUE] [--null] KEY...".
std::string Synopsis(const Command& command);

// The commands whose table has the option `name`, in the table's order:
// "get" or "set, unset, reset, apply and edit".
std::string CommandsTaking(const std::string& name);

// Refuses, as usage errors, an option given that `command`'s table does not
// have (naming the commands that take it) and a count of operands outside
// its bounds (with its synopsis).
void CheckCommandLine(const Command& command, const CommandLine& line);

// A command's parse of its command line, as it starts: checks the line
// against the command's table (CheckCommandLine) and stores in `options`,
// the command's own options struct, the global options and each option
// of its table, in the order given.
void ParseOptions(const CommandLine& line, GlobalOptions& options);

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_CLI_COMMAND_TABLE_H_
