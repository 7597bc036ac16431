// What a change did to a document, as the machine-readable reports say it:
// the RFC 6902 patch from one document to another, by the library's
// equality of JSON values (JsonValuesEqual), as the change itself decides
// whether it changed anything.
#ifndef VEXORA_TOOLS_EDITS_JSON_PATCH_H_
#define VEXORA_TOOLS_EDITS_JSON_PATCH_H_

#include <json/value.h>

namespace vexora {
namespace tool {

// The RFC 6902 operations that turn `before` into `after`: "remove" for a
// member `after` lacks, "add" for one `before` lacks, and "replace" for a
// member whose value differs as a JSON value (1 and 1.0 do not), except that two objects are
// compared member by member. An array that differs is replaced whole. Each "path" is an RFC 6901
// pointer ("~0" for "~", "~1" for "/"); equal documents give [].
Json::Value JsonPatch(const Json::Value& before, const Json::Value& after);

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_EDITS_JSON_PATCH_H_
