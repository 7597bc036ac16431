// The one reading of a JSON Pointer's step into an array, which the
// store's GetAt and the tool's KEYs share.
#include <cstddef>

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

}  // namespace vexora
