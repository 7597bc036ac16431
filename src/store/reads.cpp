// The store's typed reads: of a top-level member, with or without a
// fallback, and of any member by JSON Pointer, each in place.
#include <cstddef>
#include <string>

#include "text/pointer.h"
#include "vexora/json_utils.h"
#include "vexora/settings.h"

namespace vexora {
namespace settings {

namespace {

// Whether `member` is readable as T, the one rule of every typed read (see
// Settings::Get in the header): present, not null, and accepted by
// isJsonType<T>.
template <typename T>
bool Readable(const Json::Value* member) {
  return member != nullptr && !member->isNull() && isJsonType<T>(*member);
}

// A top-level member as T, or `fallback`. The object check and the read
// are GetJsonValue's (a document that is not an object throws its Error
// 120); null, which the JSON library converts to every T's zero, is no
// value of the member's, so it gives the fallback too.
template <typename T>
T ReadMember(const Json::Value& data, const std::string& key, const T& fallback) {
  T value = fallback;
  GetJsonValue(value, data, key, false);
  const Json::Value* member = data.find(key.data(), key.data() + key.size());
  return Readable<T>(member) ? value : fallback;
}

}  // namespace

template <>
bool Settings::Get<bool>(const std::string& key) const {
  return ReadMember(data_, key, false);
}

template <>
int Settings::Get<int>(const std::string& key) const {
  return ReadMember(data_, key, 0);
}

template <>
std::string Settings::Get<std::string>(const std::string& key) const {
  return ReadMember(data_, key, std::string());
}

template <>
bool Settings::Get<bool>(const std::string& key, const bool& fallback) const {
  return ReadMember(data_, key, fallback);
}

template <>
int Settings::Get<int>(const std::string& key, const int& fallback) const {
  return ReadMember(data_, key, fallback);
}

// The key, then what stands in for the member: the order of every Get.
template <>
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
std::string Settings::Get<std::string>(const std::string& key, const std::string& fallback) const {
  return ReadMember(data_, key, fallback);
}

namespace {

// The member at the JSON Pointer `pointer` in `root`, or null, by the
// library's one step (text/pointer.h, inline here: GetAt is a hot path).
// A step without an escape is looked up by its bytes in the pointer
// itself; only one with "~0" or "~1" is decoded, into one reused buffer.
// Nothing of the document is copied.
const Json::Value* MemberAt(const Json::Value& root, const std::string& pointer) {
  if (pointer.empty()) return &root;
  if (pointer[0] != '/') return nullptr;
  const Json::Value* at = &root;
  std::size_t begin = 1;
  std::string buffer;
  bool bad = false;
  const char* step = nullptr;
  std::size_t length = 0;
  while (detail::NextPointerStep(pointer, begin, buffer, bad, step, length)) {
    at = detail::PointerChild(*at, step, length);
    if (at == nullptr) return nullptr;
  }
  return bad ? nullptr : at;
}

template <typename T>
T ReadAt(const Json::Value& root, const std::string& pointer, const T& fallback) {
  const Json::Value* member = MemberAt(root, pointer);
  return Readable<T>(member) ? asJsonType<T>(*member) : fallback;
}

}  // namespace

template <>
bool Settings::GetAt<bool>(const std::string& pointer, const bool& fallback) const {
  return ReadAt(data_, pointer, fallback);
}

template <>
int Settings::GetAt<int>(const std::string& pointer, const int& fallback) const {
  return ReadAt(data_, pointer, fallback);
}

template <>
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
std::string Settings::GetAt<std::string>(const std::string& pointer,
                                         const std::string& fallback) const {
  return ReadAt(data_, pointer, fallback);
}

}  // namespace settings
}  // namespace vexora
