// What a change did to a document, as the machine-readable reports say it:
// equality of JSON values, and the RFC 6902 patch from one document to
// another.
#ifndef VEXORA_TOOLS_JSON_PATCH_H_
#define VEXORA_TOOLS_JSON_PATCH_H_

#include <json/value.h>

namespace vexora {
namespace tool {

// Whether `a` and `b` are the same JSON value: numbers by their value,
// whichever way the document holds them (1, 1.0 and 1e0 are equal; jsoncpp's
// operator== tells an integer from a real and a signed from an unsigned
// integer), strings byte for byte, arrays element by element, objects
// member by member in any order.
bool JsonValuesEqual(const Json::Value& a, const Json::Value& b);

// The RFC 6902 operations that turn `before` into `after`: "remove" for a
// member `after` lacks, "add" for one `before` lacks, and "replace" for a
// member whose value differs, except that two objects are compared member
// by member. An array that differs is replaced whole. Each "path" is an
// RFC 6901 pointer ("~0" for "~", "~1" for "/"); equal documents give [].
Json::Value JsonPatch(const Json::Value& before, const Json::Value& after);

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_JSON_PATCH_H_
