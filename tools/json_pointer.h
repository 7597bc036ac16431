// KEY arguments of vexora-settings: a JSON Pointer (RFC 6901) when it
// starts with "/", otherwise the literal name of a top-level member (member
// names may contain dots and slashes after the first character).
#ifndef VEXORA_TOOLS_JSON_POINTER_H_
#define VEXORA_TOOLS_JSON_POINTER_H_

#include <json/value.h>

#include <string>
#include <vector>

namespace vexora {
namespace tool {

// The member names a KEY walks down, outermost first. False, with `error`
// set, for a pointer with a bad escape ("~" not followed by "0" or "1") or
// with more steps than a document may nest (kMaxJsonDepth).
bool ParseKey(const std::string& key, std::vector<std::string>& path, std::string& error);

// The pointer spelling of `path` ("/limits/depth", "~0" for "~", "~1" for
// "/").
std::string PointerOf(const std::vector<std::string>& path);

// The member at `path` in `document`, or null when a step is missing or
// not an object.
const Json::Value* MemberAt(const Json::Value& document, const std::vector<std::string>& path);

// The member at `path`, made (null) with any missing objects on the way
// when it is not there. Null, with `where` set to the pointer of the first
// step that is not an object, when the walk would have to descend into
// something else.
Json::Value* MakeMemberAt(Json::Value& document, const std::vector<std::string>& path,
                          std::string& where);

// Removes the member at `path`; false when it is not there.
bool RemoveMemberAt(Json::Value& document, const std::vector<std::string>& path);

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_JSON_POINTER_H_
