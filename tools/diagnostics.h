// Messages of vexora-settings that an administrator can act on: JSON
// syntax errors with their line, column and a plain hint, and "did you
// mean" for a name one or two edits from a known one.
#ifndef VEXORA_TOOLS_DIAGNOSTICS_H_
#define VEXORA_TOOLS_DIAGNOSTICS_H_

#include <string>
#include <vector>

namespace vexora {
namespace tool {

// Turns the reader's "REASON at offset N" for `text` into
//   "REASON at line L, column C:\n  LINE\n  ^\nhint: ..."
// with the offending line, a caret under the column and, for the usual
// causes (a byte order mark, a comment, a trailing comma, single quotes,
// an unquoted string), a hint. Columns count characters, not bytes.
std::string DescribeSyntaxError(const std::string& text, const std::string& error);

// The candidates one or two edits (insertions, deletions, substitutions,
// swaps of neighbours) from `word`, nearest first; empty for an exact match.
std::vector<std::string> NearNames(const std::string& word, const std::vector<std::string>& names);

// " (did you mean 'a' or 'b'?)" for the near names, or "".
std::string DidYouMean(const std::string& word, const std::vector<std::string>& names);

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_DIAGNOSTICS_H_
