// The settings the library knows, and the rule the tool keeps for them:
// all three are booleans, and the service reads any other kind as the
// default without a word, so no change may give one another kind.
#ifndef VEXORA_TOOLS_EDITS_KNOWN_KEYS_H_
#define VEXORA_TOOLS_EDITS_KNOWN_KEYS_H_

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
// `document` with Settings::Get<bool>(KEY), the read without a fallback:
// the boolean it holds; for another kind, what that read makes of it, which
// is false for a string, an array, an object or null, and for a number
// whether it is not zero.
bool ServiceReads(const Json::Value& document, const std::string& key);

// Whether a read with a fallback (Settings::Get<bool>(KEY, fallback),
// GetAt<bool>) gets its fallback for `key` of `document`: the member is
// there but not readable as a boolean (a string, an array, an object,
// null). A number is read as whether it is not zero by every read.
bool ServiceReadsTheFallback(const Json::Value& document, const std::string& key);

// What each kind of read gets, for a message: "the service reads true,
// with a fallback or without" or "the service reads false, or the fallback
// where it reads with one".
std::string ServiceReadsText(const Json::Value& document, const std::string& key);

// WrongKind, and what the service reads instead: "'KEY' takes a boolean
// (true or false), not a string; the service reads false, or the fallback
// where it reads with one".
std::string WrongKindRead(const std::string& key, const Json::Value& document);

// For a VALUE that is no JSON, given to the known setting that `key` names
// (a KEY of one step, or a pointer to the member itself): "'KEY' takes a
// boolean: true or false", for "yes", "off" and the like; "" for any other
// KEY.
std::string BooleanWordHint(const std::string& key);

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

#endif  // VEXORA_TOOLS_EDITS_KNOWN_KEYS_H_
