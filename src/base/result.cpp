// The words of an errno, for the reasons a Result carries.
#include "base/result.h"

#include <cstring>

namespace vexora {
namespace detail {

std::string ErrorText(int error) {
  char buffer[128];
  // GNU strerror_r: returns the text, in `buffer` or a static string.
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace detail
}  // namespace vexora
