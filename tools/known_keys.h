// The settings the library knows, and the rule the tool keeps for them:
// all three are booleans, and the service reads any other kind as the
// default without a word, so no change may give one another kind.
#ifndef VEXORA_TOOLS_KNOWN_KEYS_H_
#define VEXORA_TOOLS_KNOWN_KEYS_H_

#include <json/value.h>

#include <functional>
#include <string>
#include <vector>

namespace vexora {
namespace tool {

// enable_cppjieba_dict, enable_keyword_filter, enable_preload_indices.
const std::vector<std::string>& KnownKeys();
bool IsKnownKey(const std::string& key);

// "'KEY' takes a boolean (true or false), not a number".
std::string WrongKind(const std::string& key, const Json::Value& value);

// What the service's programs read for the known setting `key` of
// `document` (Settings::Get<bool>, through the library's own typed read):
// the boolean it holds; for another kind, what that read makes of it, which
// is false for a string, an array, an object or null, and for a number
// whether it is not zero.
bool ServiceReads(const Json::Value& document, const std::string& key);

// WrongKind, and what the service reads instead: "'KEY' takes a boolean
// (true or false), not a string; the service reads false".
std::string WrongKindRead(const std::string& key, const Json::Value& document);

// Refuses (exit status 2) `value` for a known setting `key` when it is not
// a boolean.
void CheckKnownKind(const std::string& key, const Json::Value& value);

// WrongKind for each known setting that `document` holds with another
// kind, in the order of KnownKeys().
std::vector<std::string> KnownKindProblems(const Json::Value& document);

// A change to a document: kExitOk to save it, or the status to end with
// and leave the file as it is.
using DocumentChange = std::function<int(Json::Value& document)>;

// Runs `change` on `document` and refuses (exit status 2) what it made of
// the known settings by the result, whatever path led there (a pointer
// into one, a merge): a known setting that the change gave another value
// must be a boolean. One that the file already held with another kind, and
// that the change left alone, stays, so that the rest of a broken file can
// still be changed. Returns the change's status.
int ChangeKeepingKnownKinds(Json::Value& document, const DocumentChange& change);

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_KNOWN_KEYS_H_
