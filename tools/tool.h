// What the parts of vexora-settings share: exit statuses, options, the
// failure that ends a command, and output.
#ifndef VEXORA_TOOLS_TOOL_H_
#define VEXORA_TOOLS_TOOL_H_

#include <string>
#include <vector>

#include "vexora/json_io.h"

namespace vexora {
namespace tool {

constexpr char kProgram[] = "vexora-settings";

// Exit statuses. They are part of the tool's interface: scripts test them.
enum ExitStatus : int {
  kExitOk = 0,
  kExitNotFound = 1,
  kExitUsage = 2,
  kExitCannotRead = 3,
  kExitCannotWrite = 4,
  kExitNotDurable = 5,
  kExitWrongType = 6,
  kExitInternal = 70,
};

// A failure that ends the command: the message for standard error (without
// the program prefix) and the exit status.
struct Failure {
  int status;
  std::string message;
};

struct Options {
  std::string file;
  std::string meminfo;
  bool meminfo_given = false;
  bool quiet = false;    // -q: no messages on standard error, only the status
  bool raw = false;      // --raw: strings without their JSON quotes
  bool null = false;     // --null: each printed value ends with NUL, not newline
  bool dry_run = false;  // --dry-run: print the change, touch nothing
  bool origin = false;   // show --origin
  double wait_seconds = kJsonLockWaitSeconds;  // --wait: the longest wait for the lock
  bool has_default = false;
  std::string default_value;       // get --default VALUE
  std::vector<std::string> words;  // the command and its operands
};

void Print(const std::string& text);
void PrintError(const std::string& message);
// A message that -q silences.
void Note(const Options& options, const std::string& message);
std::string Quoted(const std::string& text);
std::string SystemText(int error);
// A usage error, with the pointer to --help (or to `help COMMAND`).
Failure Usage(const std::string& message, const std::string& command = "");

// The commands, each given the parsed options.
int Show(const Options& options);
int Get(const Options& options);
int Set(const Options& options);
int Unset(const Options& options);
int Reset(const Options& options);
int Apply(const Options& options);
int Edit(const Options& options);
int Diff(const Options& options);
int Defaults(const Options& options);
int Meminfo(const Options& options);
int Categories(const Options& options);
int Check(const Options& options);

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_TOOL_H_
