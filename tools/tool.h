// What every part of vexora-settings shares: the program's name, its exit
// statuses and the failure that ends a command.
//
// The tool has three wings, each a folder of tools/, and includes name
// them ("edits/update.h"):
//
// cli/       the command line and what every part prints through
//   main.cpp            the start: standard descriptors, the command line,
//                       the dispatch, the final check of standard output
//   options.*           option tables, the global options, the reading of
//                       the command line
//   command_table.*     the commands: operands, option tables, help, what
//                       runs; a command's parse of its line
//   help.*              --help and `help COMMAND`, made from the tables
//   output.*            printing, messages and usage errors
//   diagnostics.*       syntax errors for people, "did you mean"
//   input.*             standard input, as apply and set read it
//   content_hash.*      the file's content hash, as --expect takes it and
//                       the JSON documents give it
//   editor.*            edit's copy, the editor and the signals around them
//
// commands/  one file per command (commands.h declares them), each the
//            command's whole behaviour on top of edits/
//   show get diff defaults meminfo categories check
//   set unset reset apply edit restore watch help
//
// edits/     the settings file and its documents
//   load.*              the one load of the settings file, and why it failed;
//                       the readers' options
//   update.*            the locked change of the file, and the dry run; the
//                       changes' options
//   previous_version.*  PATH.prev as restore takes it; what check says of it
//   json_patch.*        the patch between two documents
//   splice.*            a change written into the file's own text, at the
//                       spans the library's reader gives (ParseJsonSpans)
//   known_keys.*        the known settings and their boolean rule
//   keys.*              KEY operands, the hint for one that names nothing,
//                       the typo guard of a new member
//   json_pointer.*      the JSON Pointer walk of a document
//   number_spelling.*   numbers a save would spell differently
//   watch_lines.*       watch's lines: the changed leaves of two documents
//
// Includes run down only: commands/ use edits/ and cli/; edits/ use cli/'s
// options, output, diagnostics and content hash, never commands/; cli/
// uses neither (the table declares the rows of the commands it lists).
//
// A new command is one new file and one line: commands/NAME.cpp defines
// its options struct and option table (including the shared tables of
// edits/ it takes), its function, which parses its command line by that
// table first (ParseOptions), and its row of the table, `extern const
// Command kNameCommand = {name, operands, their bounds, its option table,
// its help, its function, ...}`, and cli/command_table.cpp lists
// &kNameCommand where --help shows it (and declares it beside the others).
// --help, the synopses, the usage errors and the refusal of an option the
// command does not take come from the rows. The manual page and the bash
// completion name it too (tests/tool/names_agree_test.sh checks that they
// do).
#ifndef VEXORA_TOOLS_TOOL_H_
#define VEXORA_TOOLS_TOOL_H_

#include <cstddef>
#include <string>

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
  kExitNothingToChange = 7,  // only with --exit-code
  kExitHashMismatch = 8,     // --expect named another content hash
  kExitInternal = 70,
};

// A failure that ends the command: the message for standard error (without
// the program prefix) and the exit status. Thrown; main() prints it.
struct Failure {
  int status;
  std::string message;
};

// A table that a part defines and others walk: an option table, the
// command table.
template <typename T>
struct Table {
  const T* first;
  std::size_t size;
  const T* begin() const { return first; }
  const T* end() const { return first + size; }
};

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_TOOL_H_
