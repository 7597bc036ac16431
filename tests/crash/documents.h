// The documents that the crash and process tests write: each is recognisable
// as a whole by its "generation" member, and every one of its kKeys other
// members names that generation too, so a file mixing two documents, or cut
// short, is told apart from every document that was written.
#ifndef VEXORA_TESTS_CRASH_DOCUMENTS_H_
#define VEXORA_TESTS_CRASH_DOCUMENTS_H_

#include <json/value.h>

#include <string>

namespace vexora {
namespace crash {

constexpr int kKeys = 20000;

inline std::string MemberName(int i) { return "k" + std::to_string(i); }
inline std::string MemberValue(long long generation, int i) {
  return std::to_string(generation) + "-" + std::to_string(i);
}

inline Json::Value MakeDocument(long long generation) {
  Json::Value document(Json::objectValue);
  document["generation"] = static_cast<Json::Int64>(generation);
  for (int i = 0; i < kKeys; ++i) document[MemberName(i)] = MemberValue(generation, i);
  return document;
}

// The generation of a whole document, or -1 with the reason in `why`. The
// store's three default members may be present besides.
inline long long GenerationOf(const Json::Value& document, std::string* why) {
  if (!document.isObject() || !document["generation"].isInt64()) {
    if (why != nullptr) *why = "no generation member";
    return -1;
  }
  const long long generation = document["generation"].asInt64();
  Json::ArrayIndex expected_size = kKeys + 1;
  for (const char* key :
       {"enable_keyword_filter", "enable_preload_indices", "enable_cppjieba_dict"}) {
    if (document.isMember(key)) ++expected_size;
  }
  if (document.size() != expected_size) {
    if (why != nullptr) *why = "holds " + std::to_string(document.size()) + " members";
    return -1;
  }
  for (int i = 0; i < kKeys; ++i) {
    const Json::Value& member = document[MemberName(i)];
    if (!member.isString() || member.asString() != MemberValue(generation, i)) {
      if (why != nullptr)
        *why = "member " + MemberName(i) + " is not of generation " + std::to_string(generation);
      return -1;
    }
  }
  return generation;
}

}  // namespace crash
}  // namespace vexora

#endif  // VEXORA_TESTS_CRASH_DOCUMENTS_H_
