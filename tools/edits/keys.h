// KEY operands of vexora-settings: the member names a KEY walks down, and
// what to say about a KEY that names nothing.
#ifndef VEXORA_TOOLS_EDITS_KEYS_H_
#define VEXORA_TOOLS_EDITS_KEYS_H_

#include <json/value.h>

#include <string>
#include <vector>

namespace vexora {
namespace tool {

// The member names `key` walks down (json_pointer.h); a pointer that is
// not one is a usage error.
std::vector<std::string> KeyPath(const std::string& key);

// What a hint about a KEY that names nothing needs from the document: the
// pointer of the nested member a dotted name may have meant, and the
// members near enough in length to be a typo of it. Only lookups and
// length comparisons, no edit distance: a changing command gathers it
// while it holds the lock and makes the hint (MissingKeyHint) once it has
// let go, so that another writer never waits for a "did you mean".
struct MissingKey {
  std::string key;
  std::string nested;              // "" when there is none
  std::vector<std::string> names;  // only with `members`
};

// The JSON Pointer of the nested member a dotted name spells out:
// "/limits/depth" for "limits.depth".
std::string DottedPointer(const std::string& key);

MissingKey LookUpMissingKey(const std::string& key, const Json::Value& document,
                            bool members = true);

// What to say about a KEY that names nothing: the nested member a dotted
// name may have meant, or a known setting (and, when gathered, a member of
// the document) that a typo missed; "" when there is nothing to say.
std::string MissingKeyHint(const MissingKey& missing);

// The known settings that `name`, a top-level member a change would add,
// may be a typo of (none when it is one). Worked out before the lock is
// taken: the distances are the costly part.
std::vector<std::string> KnownNamesNear(const std::string& name);

// Refuses (exit status 2) to add `name` to `document` when it is new there
// and `near`, its near known settings, is not empty, unless `force`
// (--force). Only a lookup, for use under the lock.
void RefuseTypo(const Json::Value& document, const std::string& name,
                const std::vector<std::string>& near, bool force);

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_EDITS_KEYS_H_
