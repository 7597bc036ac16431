// Numbers in the library's JSON text: the shortest form that reads back to
// the same double.
#ifndef VEXORA_SRC_JSON_NUMBERS_H_
#define VEXORA_SRC_JSON_NUMBERS_H_

#include <string>

namespace vexora {
namespace detail {

// Rewrites every fraction or exponent number of the JSON text `text` (as
// jsoncpp's writer renders them, with 17 significant digits) in the
// shortest form that reads back to the same double: 0.1 rather than
// 0.10000000000000001. A whole number keeps a ".0" so that it still reads
// as a real; integers and everything inside strings are left as they are.
// Locale-independent.
void ShortenNumbers(std::string& text);

}  // namespace detail
}  // namespace vexora

#endif  // VEXORA_SRC_JSON_NUMBERS_H_
