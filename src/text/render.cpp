// JSON text: rendering, and the text WriteJsonFile writes, checked to read
// back as the same document.
#include <cerrno>

#include "text/writer.h"
#include "vexora/json_text.h"

namespace vexora {
// The text WriteJsonFile writes for `value`, or why it would not read back.
detail::Result detail::RenderForFile(const Json::Value& value, std::string& text) {
  std::size_t values = 0;
  const int error = StyledTextForFile(value, text, values);
  if (error == 0 && values > MaxJsonValues(text.size())) {
    return {EOVERFLOW, "render", "it holds too many values for the size of its text"};
  }
  switch (error) {
    case 0:
      return {};
    case ERANGE:
      return {error, "render", "it holds an infinite number"};
    case EDOM:
      return {error, "render", "it holds a number that is NaN"};
    case EFBIG:
      return {error, "render", "its text would be larger than 16 MiB"};
    default:
      return {error, "render", "it is nested deeper than 128 arrays and objects"};
  }
}

int JsonFileRefusal(const Json::Value& value, std::string* why) {
  std::string text;
  const detail::Result refusal = detail::RenderForFile(value, text);
  if (why != nullptr) {
    *why = refusal.reason;
  }
  return refusal.error;
}

std::string JsonToString(const Json::Value& value) { return detail::CompactText(value); }

std::string JsonToStyledString(const Json::Value& value) { return detail::StyledText(value); }

}  // namespace vexora
