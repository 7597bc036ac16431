// The options of vexora-settings: the table of every option and the parse
// of the command line into Options.
//
// Global options (--file, --meminfo, --quiet, --help, --version) apply to
// every command. The others belong to the commands whose entry in the
// command table (command_table.h) names them; any other command refuses
// them.
#ifndef VEXORA_TOOLS_CLI_OPTIONS_H_
#define VEXORA_TOOLS_CLI_OPTIONS_H_

#include <string>
#include <vector>

#include "tool.h"
#include "vexora/json_file.h"

namespace vexora {
namespace tool {

enum OptionId : unsigned {
  kOptionFile,
  kOptionMeminfo,
  kOptionQuiet,
  kOptionFormat,
  kOptionRaw,
  kOptionDefault,
  kOptionNull,
  kOptionDryRun,
  kOptionExpect,
  kOptionNormalize,
  kOptionOrigin,
  kOptionWait,
  kOptionAll,
  kOptionExitCode,
  kOptionForce,
  kOptionStrict,
  kOptionString,
  kOptionDefaultsOk,
  kOptionEffective,
  kOptionState,
  kOptionHelp,
  kOptionVersion,
};

// The bit of an option in a command's options and in Options::given.
constexpr unsigned Bit(OptionId id) { return 1u << id; }

struct OptionEntry {
  OptionId id;
  bool global;           // taken by every command
  char letter;           // the short form, or '\0'
  const char* name;      // the long name, without "--"
  const char* argument;  // the name of its argument in the help ("PATH"), or nullptr
  const char* help;      // what it does, for --help
};

// Every option, in the order --help lists them.
Table<OptionEntry> OptionEntries();
const OptionEntry& EntryOf(OptionId id);

// What apply makes of its change set (--state).
enum class ApplyState {
  kMerge,    // the merge: null deletes, an object merges, anything else replaces
  kPresent,  // every member given holds its value; nothing is deleted
  kAbsent,   // every member named is removed; nothing else changes
};

struct Options {
  std::string file;
  std::string meminfo;
  bool meminfo_given = false;
  bool quiet = false;        // -q: no messages on standard error, only the status
  bool raw = false;          // --raw: strings without their JSON quotes
  bool null = false;         // --null: each printed value ends with NUL, not newline
  bool dry_run = false;      // --dry-run: print the change, touch nothing
  bool origin = false;       // show --origin
  bool all = false;          // reset --all: every member
  bool exit_code = false;    // --exit-code: diff: status 1 when the file differs; a change:
                             // status 7 when there was nothing to change
  bool force = false;        // set, apply --force: add a member that looks like a typo
  bool strict = false;       // check --strict: unknown members are exit status 6
  bool string = false;       // set --string: VALUE is the string itself, not JSON
  bool defaults_ok = false;  // show, get, diff --defaults-ok: a file unseen is no failure
  bool effective = false;    // get --effective: a known setting as the service reads it
  bool json = false;         // --format json: one machine-readable document on standard output
  ApplyState state = ApplyState::kMerge;  // apply --state
  bool normalize = false;                 // --normalize: a change writes the library's layout
  std::string expect;  // --expect HASH: the content hash the file must have; "" when not given
  double wait_seconds = kJsonLockWaitSeconds;  // --wait: the longest wait for the lock
  bool has_default = false;
  std::string default_value;       // get --default VALUE
  std::vector<std::string> words;  // the command and its operands
  unsigned given = 0;              // the Bit() of each option given
};

enum class Action { kRun, kHelp, kVersion };

// Parses the command line into `options` (which holds the defaults on
// entry) and says what to do. Options may stand anywhere; "--" ends them.
// Throws the usage Failure of an unknown option, a missing or bad
// argument. Whether the command takes the options given is the command
// table's to say (CheckCommandLine). May be called again: each call parses
// from the start.
Action ParseArguments(int argc, char** argv, Options& options);

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_CLI_OPTIONS_H_
