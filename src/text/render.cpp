// JSON text: rendering, and the text WriteJsonFile writes, checked to read
// back as the same document.
#include <cerrno>

#include "text/writer.h"
#include "vexora/json_text.h"

namespace vexora {
// The text WriteJsonFile writes for `value`, or why it would not read back.
detail::Result detail::RenderForFile(const Json::Value& value, std::string& text) {
  std::size_t values = 0;
  Result rendered = StyledTextForFile(value, text, values);
  if (rendered.ok() && values > MaxJsonValues(text.size())) {
    return {EOVERFLOW, "render", "it holds too many values for the size of its text"};
  }
  return rendered;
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
