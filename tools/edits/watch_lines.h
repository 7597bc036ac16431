// The lines of watch: what changed between two versions of the effective
// settings, one JSON line per changed leaf, limited to the subtrees asked
// for.
//
// A leaf is a member that is not an object in both versions: objects are
// compared member by member, arrays and scalars whole. Values are compared
// as JSON values (JsonValuesEqual): 1 equals 1.0, and a rewrite that
// reorders members changes nothing. A line is
//   {"pointer":"/limits/depth","before":3,"after":4}
// with "before" left out for a member that appeared and "after" for one
// that went (a whole object that appeared or went is one line, its value
// whole).
#ifndef VEXORA_TOOLS_EDITS_WATCH_LINES_H_
#define VEXORA_TOOLS_EDITS_WATCH_LINES_H_

#include <json/value.h>

#include <functional>
#include <string>
#include <vector>

namespace vexora {
namespace tool {

// The subtrees to report, each as the member names of a KEY (KeyPath).
// Sorted, and none inside another, so that no change is reported twice: a
// subtree inside one already given is dropped.
std::vector<std::vector<std::string>> DistinctSubtrees(std::vector<std::vector<std::string>> paths);

// Calls `line` with each line (without its newline) of what changed from
// `before` to `after`, in document order, within `subtrees` (every one
// given; none: the whole document). Stops, false, when `line` returns
// false. Time and memory in proportion to the two documents; the lines are
// made one at a time.
bool ChangedLeaves(const Json::Value& before, const Json::Value& after,
                   const std::vector<std::vector<std::string>>& subtrees,
                   const std::function<bool(const std::string&)>& line);

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_EDITS_WATCH_LINES_H_
