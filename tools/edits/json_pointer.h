// KEY arguments of vexora-settings: a JSON Pointer (RFC 6901) when it
// starts with "/", otherwise the literal name of a top-level member (member
// names may contain dots and slashes after the first character).
#ifndef VEXORA_TOOLS_EDITS_JSON_POINTER_H_
#define VEXORA_TOOLS_EDITS_JSON_POINTER_H_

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

// Each step is decoded and taken as the library's GetAt takes it
// (JsonPointerDecodeStep, JsonPointerChild). A step into an array is an
// index as RFC 6901 writes it: "0", or digits without a leading zero, below
// the array's size; "-" names the element after the last, which set
// appends (RFC 6902) and nothing else finds.

// The member or element at `path` in `document`, or null when a step is
// missing or the node is neither an object nor an array. With `why`, a
// step that is no index of its array says why ("" otherwise).
const Json::Value* MemberAt(const Json::Value& document, const std::vector<std::string>& path,
                            std::string* why = nullptr);

// The member at `path`, made (null) with any missing objects on the way
// when it is not there; an existing element of an array, or a new one
// appended for a last step "-". Null, with `problem` saying why, when the
// walk would have to descend into something that is neither ("'/s' is not
// an object or an array") or a step is no index of its array.
Json::Value* MakeMemberAt(Json::Value& document, const std::vector<std::string>& path,
                          std::string& problem);

// Removes the member, or the element (the later ones move down), at
// `path`; false when it is not there.
bool RemoveMemberAt(Json::Value& document, const std::vector<std::string>& path);

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_EDITS_JSON_POINTER_H_
