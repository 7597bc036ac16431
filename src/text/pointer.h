// The one reading of a JSON Pointer (RFC 6901) step by step: the split at
// "/", the decoding of "~0" and "~1", the index a step names in an array
// and the child it names in a value. Inline, so that the store's walks
// (GetAt is a hot path) compile to a loop without calls; the exported
// functions of vexora/json_utils.h, which the tool's KEYs use, are these.
#ifndef VEXORA_SRC_TEXT_POINTER_H_
#define VEXORA_SRC_TEXT_POINTER_H_

#include <json/value.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace vexora {
namespace detail {

// JsonPointerIndex.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
inline bool PointerIndex(const char* step, std::size_t length, Json::ArrayIndex size,
                         Json::ArrayIndex& index) {
  if (length == 0 || (length > 1 && step[0] == '0')) return false;
  Json::ArrayIndex value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (step[i] < '0' || step[i] > '9') return false;
    const auto digit = static_cast<Json::ArrayIndex>(step[i] - '0');
    // At or past the size, it stays there: no more digits are added, so
    // that a step of any length cannot wrap around.
    if (value >= size || value > (size - digit) / 10) {
      value = size;
    } else {
      value = value * 10 + digit;
    }
  }
  if (value >= size) return false;
  index = value;
  return true;
}

// JsonPointerDecodeStep.
inline bool DecodePointerStep(const char*& step, std::size_t& length, std::string& buffer) {
  const char* const end = step + length;
  const char* tilde = std::find(step, end, '~');
  if (tilde == end) return true;
  buffer.assign(step, tilde);  // the caller's buffer, reused from step to step
  for (const char* p = tilde; p != end; ++p) {
    if (*p != '~') {
      buffer += *p;
    } else if (p + 1 != end && (p[1] == '0' || p[1] == '1')) {
      buffer += *++p == '0' ? '~' : '/';
    } else {
      return false;  // "~" must be "~0" or "~1"
    }
  }
  step = buffer.data();
  length = buffer.size();
  return true;
}

// JsonPointerChild.
inline const Json::Value* PointerChild(const Json::Value& value, const char* step,
                                       std::size_t length) {
  if (value.isObject()) return value.find(step, step + length);
  Json::ArrayIndex index = 0;
  if (value.isArray() && PointerIndex(step, length, value.size(), index)) {
    return &value[index];
  }
  return nullptr;
}

// JsonPointerSteps::Next over `pointer` (which starts with "/"), whose
// next step starts at `begin`; `bad` is set at a bad escape.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
inline bool NextPointerStep(const std::string& pointer, std::size_t& begin, std::string& buffer,
                            bool& bad, const char*& step, std::size_t& length) {
  if (begin > pointer.size()) return false;
  std::size_t end = pointer.find('/', begin);
  if (end == std::string::npos) end = pointer.size();
  step = pointer.data() + begin;
  length = end - begin;
  begin = end + 1;
  if (DecodePointerStep(step, length, buffer)) return true;
  bad = true;
  begin = pointer.size() + 1;
  return false;
}

}  // namespace detail
}  // namespace vexora

#endif  // VEXORA_SRC_TEXT_POINTER_H_
