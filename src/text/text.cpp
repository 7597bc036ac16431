// JSON text: rendering, and the text WriteJsonFile writes, checked to read
// back as the same document.
#include <cerrno>

#include "text/writer.h"
#include "vexora/json_text.h"

namespace vexora {
// The text WriteJsonFile writes for `value`, or why it would not read back.
int detail::RenderForFile(const Json::Value& value, std::string& text, const char*& why) {
  std::size_t values = 0;
  int reason = StyledTextForFile(value, text, values);
  if (reason == 0 && values > MaxJsonValues(text.size())) {
    reason = EOVERFLOW;
    why = "it holds too many values for the size of its text";
    return reason;
  }
  switch (reason) {
    case 0:
      break;
    case ERANGE:
      why = "it holds an infinite number";
      break;
    case EDOM:
      why = "it holds a number that is NaN";
      break;
    case EFBIG:
      why = "its text would be larger than 16 MiB";
      break;
    default:
      why = "it is nested deeper than 128 arrays and objects";
      break;
  }
  return reason;
}

int JsonFileRefusal(const Json::Value& value, std::string* why) {
  std::string text;
  const char* reason = "";
  const int refusal = detail::RenderForFile(value, text, reason);
  if (why != nullptr) {
    *why = reason;
  }
  return refusal;
}

std::string JsonToString(const Json::Value& value) { return detail::CompactText(value); }

std::string JsonToStyledString(const Json::Value& value) { return detail::StyledText(value); }

}  // namespace vexora
