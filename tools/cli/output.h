// What vexora-settings prints: results on standard output, messages on
// standard error with the program's prefix, and the words they share.
//
// Scripts call the tool in loops, so start-up stays small: no iostreams
// and no static objects of the tool's own; stdio's buffers carry the
// output, and main() checks at the end that it arrived.
#ifndef VEXORA_TOOLS_CLI_OUTPUT_H_
#define VEXORA_TOOLS_CLI_OUTPUT_H_

#include <json/value.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "tool.h"

namespace vexora {
namespace tool {

// `text` on standard output, as it is.
void Print(const std::string& text);
// "vexora-settings: MESSAGE" and a newline on standard error, Printable()
// keeping the message's own line breaks.
void PrintError(const std::string& message);
// A message that -q silences.
void Note(const GlobalOptions& options, const std::string& message);

// The version of the documents that --format json prints. It changes only
// when a member changes its meaning or goes; new members may come without.
constexpr int kFormatVersion = 1;

// The members of a --format json document, in the order they are printed.
using ReportMembers = std::vector<std::pair<std::string, Json::Value>>;

// A --format json document on standard output: one JSON object on one line,
// "format_version" first and then `members` in their order (a Json::Value
// object would put them in name order), each in compact JSON.
void PrintReport(const ReportMembers& members);

// `text` as it may reach a terminal: each control character (C0, DEL and
// the C1 range U+0080..U+009F) and each byte that is not part of valid
// UTF-8 becomes \xHH, one per byte, so that a name or value can neither
// move the cursor, ring, overwrite the line nor start a new one. With
// `keep_line_breaks` a line feed and a tab stay, for the tool's own
// messages of several lines. A backslash stays as it is.
std::string Printable(const std::string& text, bool keep_line_breaks = false);

// 'TEXT', as messages quote a path, a KEY or a name, Printable().
std::string Quoted(const std::string& text);

// JSON text as it may reach a terminal: DEL and the C1 controls
// (U+0080..U+009F), which JSON leaves as they are inside strings, written
// as \u escapes, so that the text means the same and moves no cursor. The
// JSON writer already escapes the other control characters.
std::string ShownJson(const std::string& json);

// `text` as valid UTF-8: each byte that is not part of a valid sequence
// becomes U+FFFD, so that a --format json document is JSON text that any
// parser takes (a name or string of other bytes comes out replaced).
std::string ValidUtf8(const std::string& text);
// The system's words for errno value `error` (the words for "no reason"
// when it is 0).
std::string SystemText(int error);

// A usage error (exit status 2), with the pointer to --help or, for a
// command's own mistake, to `help COMMAND`.
Failure Usage(const std::string& message, const std::string& command = "");

// The failure of output that cannot reach standard output, `why` saying
// why ("it is closed", the system's words): "cannot write to standard
// output: WHY", exit status kExitInternal.
Failure OutputLost(const std::string& why);

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null where they were
// closed), before anything else is opened: otherwise the first file or
// socket the process opens, such as the library's syslog socket, would
// become standard output or error, and the tool's output would go there. A
// closed standard output is opened for reading only, so that output
// written to it fails as it would have on the closed descriptor instead of
// vanishing. Returns whether standard output was closed.
bool OpenStandardDescriptors();

// The exit status once the command has ended with `status`: output that
// did not reach its destination (a full disk, a closed descriptor) must not
// pass for success, so a failed flush says so and is kExitInternal. A
// command that printed nothing lost nothing, whatever standard output is.
int FinishOutput(int status, bool output_closed);

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_CLI_OUTPUT_H_
