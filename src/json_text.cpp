// JSON text: rendering as WriteJsonFile writes it, and the check that the
// rendered text reads back as the same document.
#include <cerrno>
#include <cmath>

#include "json_files.h"
#include "json_writer.h"
#include "utf8.h"
#include "vexora/json_io.h"

namespace vexora {
namespace {

// Walks a document for what would keep its text from reading back, and
// counts its values the way the reader counts them (every value, containers
// and the document itself included). The walk stops at the first refusal,
// so it never recurses deeper than one level past the reader's limit.
class WritabilityCheck {
 public:
  // 0 when `value` can be written, else why not (see WriteJsonFile).
  int Run(const Json::Value& value) { return Visit(value, 0); }
  std::size_t values() const { return values_; }

 private:
  int Visit(const Json::Value& value, int depth) {
    ++values_;
    switch (value.type()) {
      case Json::realValue: {
        // jsoncpp would write an infinity as 1e+9999 and NaN as null: the
        // first reads back as nothing, the second as another value.
        const double number = value.asDouble();
        return std::isinf(number) ? ERANGE : std::isnan(number) ? EDOM : 0;
      }
      case Json::stringValue: {
        // Strings are written with their bytes as they are.
        const char* begin = nullptr;
        const char* end = nullptr;
        value.getString(&begin, &end);
        return detail::IsUtf8(begin, end) ? 0 : EILSEQ;
      }
      case Json::arrayValue:
      case Json::objectValue:
        if (depth == kMaxJsonDepth) {
          return EOVERFLOW;
        }
        for (auto it = value.begin(); it != value.end(); ++it) {
          if (value.isObject()) {
            const char* end = nullptr;
            const char* begin = it.memberName(&end);
            if (!detail::IsUtf8(begin, end)) return EILSEQ;
          }
          if (const int reason = Visit(*it, depth + 1)) return reason;
        }
        return 0;
      default:
        return 0;
    }
  }

  std::size_t values_ = 0;
};

}  // namespace

// The text WriteJsonFile writes for `value`, or why it would not read back.
int detail::RenderForFile(const Json::Value& value, std::string& text, const char*& why) {
  WritabilityCheck check;
  if (const int reason = check.Run(value)) {
    switch (reason) {
      case ERANGE:
        why = "it holds an infinite number";
        break;
      case EDOM:
        why = "it holds a number that is NaN";
        break;
      case EILSEQ:
        why = "it holds a string or member name that is not valid UTF-8";
        break;
      default:
        why = "it is nested deeper than 128 arrays and objects";
        break;
    }
    return reason;
  }
  text = JsonToStyledString(value);
  if (text.size() > kMaxJsonFileSize) {
    why = "its text would be larger than 16 MiB";
    return EFBIG;
  }
  if (check.values() > MaxJsonValues(text.size())) {
    why = "it holds too many values for the size of its text";
    return EOVERFLOW;
  }
  return 0;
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
