// The options of vexora-settings: the entries that option tables are made
// of, the global options, and the one reading of the command line.
//
// Each command owns its options. Its file in commands/ declares a table of
// entries, each an option's names, the name of its argument, its help and
// where its value goes in a struct of that command's own (derived from
// GlobalOptions), and the command parses them itself (ParseOptions in
// command_table.h) from the command line that main() read once
// (ReadCommandLine). Options that several commands take are one shared
// table that their tables include: those of the readers (edits/load.h) and
// those of the changes (edits/update.h). The global options (--file,
// --meminfo, --quiet, --help, --version) are the table here, taken by
// every command.
#ifndef VEXORA_TOOLS_CLI_OPTIONS_H_
#define VEXORA_TOOLS_CLI_OPTIONS_H_

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "tool.h"
#include "vexora/meminfo.h"
#include "vexora/settings.h"

namespace vexora {
namespace tool {

// The global options. Each command's options struct derives from this one,
// so that what every part needs of them (Note(), the file, the memory
// figures) takes any command's.
struct GlobalOptions {
  GlobalOptions() = default;
  GlobalOptions(const GlobalOptions&) = default;
  GlobalOptions& operator=(const GlobalOptions&) = default;
  // Polymorphic, so that an entry reaches the struct of its member by
  // dynamic_cast: a table that lists an entry of a struct the command's is
  // not fails (std::bad_cast, exit status 70) instead of writing where no
  // such member is.
  virtual ~GlobalOptions() = default;

  std::string file = settings::kSettingsPath;
  std::string meminfo = MemInfo::kDefaultPath;
  bool meminfo_given = false;
  bool quiet = false;    // -q: no messages on standard error, only the status
  bool help = false;     // -h: the help instead of the command (it wins over -V)
  bool version = false;  // -V: the version instead of the command
};

// One entry of an option table: an option, or the inclusion of a shared
// table in its place.
struct OptionEntry {
  char letter;           // the short form, or '\0'
  const char* name;      // the long name, without "--"; null for an inclusion
  const char* argument;  // the name of its argument in the help ("PATH"), or nullptr
  const char* help;      // what it does, for --help
  // Stores the option, with its argument (null for none), in `into`, the
  // command's options; with `into` null it only checks the argument. Throws
  // the usage Failure of a bad argument.
  void (*store)(const char* argument, GlobalOptions* into);
  Table<OptionEntry> included;  // the shared table an inclusion stands for
};

template <typename T, std::size_t N>
constexpr Table<T> TableOf(const T (&items)[N]) {
  return {items, N};
}

// An entry that stands for every entry of the shared table `table`.
template <std::size_t N>
constexpr OptionEntry Include(const OptionEntry (&table)[N]) {
  return {'\0', nullptr, nullptr, nullptr, nullptr, TableOf(table)};
}

namespace option_store {

template <typename Member>
struct MemberOf;
template <typename Class, typename Value>
struct MemberOf<Value Class::*> {
  using Struct = Class;
};

template <auto Member>
void True(const char* /*argument*/, GlobalOptions* into) {
  using Struct = typename MemberOf<decltype(Member)>::Struct;
  if (into != nullptr) dynamic_cast<Struct&>(*into).*Member = true;
}

template <auto Member, auto Read>
void Value(const char* argument, GlobalOptions* into) {
  using Struct = typename MemberOf<decltype(Member)>::Struct;
  auto value = Read(argument);  // throws the usage Failure of a bad argument
  if (into != nullptr) dynamic_cast<Struct&>(*into).*Member = std::move(value);
}

inline std::string Text(const char* argument) { return argument; }

}  // namespace option_store

// --NAME, which sets the bool `Member`.
template <auto Member>
constexpr OptionEntry Flag(char letter, const char* name, const char* help) {
  return {letter, name, nullptr, help, option_store::True<Member>, {}};
}
template <auto Member>
constexpr OptionEntry Flag(const char* name, const char* help) {
  return Flag<Member>('\0', name, help);
}

// --NAME ARGUMENT, which stores Read(ARGUMENT) in `Member`; Read throws the
// usage Failure of an argument it does not take. By default the argument
// is stored as it is.
template <auto Member, auto Read = option_store::Text>
constexpr OptionEntry Valued(char letter, const char* name, const char* argument,
                             const char* help) {
  return {letter, name, argument, help, option_store::Value<Member, Read>, {}};
}
template <auto Member, auto Read = option_store::Text>
constexpr OptionEntry Valued(const char* name, const char* argument, const char* help) {
  return Valued<Member, Read>('\0', name, argument, help);
}

// --format FORMAT, which the readers and the changes both take: whether
// it is json (text is the default).
bool FormatIsJson(const char* format);
template <auto Member>
constexpr OptionEntry FormatOption() {
  return Valued<Member, FormatIsJson>(
      "format", "FORMAT",
      "text (the default), or json: print one JSON document instead, whose first member is "
      "\"format_version\": 1");
}

// --exit-code, which diff and the changes both take, in their own senses.
template <auto Member>
constexpr OptionEntry ExitCodeOption() {
  return Flag<Member>(
      "exit-code",
      "exit status 7 when there was nothing to change (0 when the file was changed, or with "
      "--dry-run would be); diff: exit status 1 when the file holds anything the defaults would "
      "not give");
}

// The global options, in the order --help lists them.
Table<OptionEntry> GlobalOptionEntries();

// Calls `visit` with each option of `table` in its order, the entries of
// an included table in its place.
template <typename Visit>
void ForEachOption(Table<OptionEntry> table, const Visit& visit) {
  for (const OptionEntry& entry : table) {
    if (entry.name == nullptr) {
      ForEachOption(entry.included, visit);
    } else {
      visit(entry);
    }
  }
}

// The option called `name` in `table` (included ones too), or null.
const OptionEntry* FindOption(Table<OptionEntry> table, const std::string& name);

// An option that the command line gives, other than a global one: the name
// of its entry (whatever abbreviation was typed) and its argument (null
// for none).
struct GivenOption {
  const char* name;
  const char* argument;
};

// The command line as main() reads it, before the command parses it.
struct CommandLine {
  GlobalOptions global;            // the global options given, over the defaults
  std::vector<std::string> words;  // the command and its operands
  std::vector<GivenOption> given;  // every other option, in the order given
};

// Reads the command line: the global options into `global`, the others,
// each checked as the entry of that name checks its argument, into `given`,
// for the command to parse. Options may stand anywhere, before or after the
// command word; "--" ends them. Throws the usage Failure of an unknown
// option, a missing, unwanted or bad argument.
CommandLine ReadCommandLine(int argc, char** argv);

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_CLI_OPTIONS_H_
