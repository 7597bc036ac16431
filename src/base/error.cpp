#include "vexora/error.h"

#include <locale>
#include <sstream>

namespace vexora {
namespace {

std::string ComposeMessage(Error::ErrorCode code, const std::string& reason) {
  std::ostringstream out;
  // The code is plain digits whatever the global C++ locale groups digits
  // with.
  out.imbue(std::locale::classic());
  out << "Vexora error, code=" << static_cast<int>(code);
  if (!reason.empty()) {
    out << ", reason=[" << reason << "]";
  }
  return out.str();
}

}  // namespace

Error::Error(ErrorCode code)
    : std::runtime_error(ComposeMessage(code, std::string())), code_(code) {}

Error::Error(ErrorCode code, const std::string& reason)
    : std::runtime_error(ComposeMessage(code, reason)), code_(code), reason_(reason) {}

}  // namespace vexora
