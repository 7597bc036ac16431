#include "edits/keys.h"

#include "cli/diagnostics.h"
#include "cli/output.h"
#include "edits/json_pointer.h"
#include "edits/known_keys.h"

namespace vexora {
namespace tool {
namespace {

// The parts of a dotted name: "limits.depth" is "limits", "depth".
std::vector<std::string> DottedParts(const std::string& key) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = key.find('.', start);
    parts.push_back(key.substr(start, dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace

std::vector<std::string> KeyPath(const std::string& key) {
  std::vector<std::string> path;
  std::string error;
  if (!ParseKey(key, path, error)) throw Failure{kExitUsage, "KEY " + Quoted(key) + ": " + error};
  return path;
}

std::string DottedPointer(const std::string& key) { return PointerOf(DottedParts(key)); }

MissingKey LookUpMissingKey(const std::string& key, const Json::Value& document, bool members) {
  MissingKey missing{key, "", {}};
  if (key.empty() || key[0] == '/') return missing;
  if (key.find('.') != std::string::npos) {
    const std::vector<std::string> dotted = DottedParts(key);
    if (MemberAt(document, dotted) != nullptr) missing.nested = PointerOf(dotted);
  }
  if (!members || !document.isObject()) return missing;
  for (auto it = document.begin(); it != document.end(); ++it) {
    const char* end = nullptr;
    const char* name = it.memberName(&end);
    const auto size = static_cast<std::size_t>(end - name);
    if (MayBeNear(key, size)) missing.names.emplace_back(name, size);
  }
  return missing;
}

std::string MissingKeyHint(const MissingKey& missing) {
  if (!missing.nested.empty()) {
    return "; a KEY without a leading '/' names one top-level member: for the nested member, "
           "use the JSON Pointer " +
           Quoted(missing.nested);
  }
  if (missing.key.empty() || missing.key[0] == '/') return "";
  std::vector<std::string> names = missing.names;
  names.insert(names.end(), KnownKeys().begin(), KnownKeys().end());
  return DidYouMean(missing.key, names);
}

// The known settings that `name`, a top-level member a change would add,
// may be a typo of. Worked out before the lock is taken: the distances are
// the costly part, and another writer must not wait for them.
std::vector<std::string> KnownNamesNear(const std::string& name) {
  if (IsKnownKey(name)) return {};
  return NearNames(name, KnownKeys());
}

// Refuses to add `name` to `document` when it is new there and `near`, its
// near known settings, is not empty: the service would never read a
// misspelt setting, and nothing would say so. Only a lookup, under the
// lock.
void RefuseTypo(const Json::Value& document, const std::string& name,
                const std::vector<std::string>& near, bool force) {
  if (force || near.empty()) return;
  if (document.isObject() && document.find(name.data(), name.data() + name.size()) != nullptr) {
    return;
  }
  throw Failure{kExitUsage, "refusing to add " + Quoted(name) +
                                ", which the service does not know (--force adds it): " +
                                DidYouMeanQuestion(near)};
}

}  // namespace tool
}  // namespace vexora
