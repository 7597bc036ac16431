// The one reading of a JSON Pointer's step: its decoding, the index it
// names in an array and the child it names in a value, which the store's
// GetAt and the tool's KEYs share.
#include <algorithm>
#include <cstddef>
#include <string>

#include "vexora/json_utils.h"

namespace vexora {

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
bool JsonPointerIndex(const char* step, std::size_t length, Json::ArrayIndex size,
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

bool JsonPointerDecodeStep(const char*& step, std::size_t& length, std::string& buffer) {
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

const Json::Value* JsonPointerChild(const Json::Value& value, const char* step,
                                    std::size_t length) {
  if (value.isObject()) return value.find(step, step + length);
  Json::ArrayIndex index = 0;
  if (value.isArray() && JsonPointerIndex(step, length, value.size(), index)) {
    return &value[index];
  }
  return nullptr;
}

Json::Value* JsonPointerChild(Json::Value& value, const char* step, std::size_t length) {
  // The walk only reads; the const_cast gives back the access `value` came
  // with.
  return const_cast<Json::Value*>(
      JsonPointerChild(static_cast<const Json::Value&>(value), step, length));
}

}  // namespace vexora
