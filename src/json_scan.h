// The scanner under the strict JSON reader: the position in the text, the
// first refusal with its place, and the tokens (literals, numbers, strings)
// that the grammar loop of json_parser.cpp asks for. Private to the reader.
#ifndef VEXORA_SRC_JSON_SCAN_H_
#define VEXORA_SRC_JSON_SCAN_H_

#include <json/value.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace vexora {
namespace detail {

inline bool IsJsonDigit(char c) { return c >= '0' && c <= '9'; }

class JsonScanner {
 public:
  JsonScanner(const char* begin, const char* end) : p_(begin), begin_(begin), end_(end) {}

  // The first refusal, "MESSAGE at offset N", once a token has failed.
  std::string FailureText() const {
    return std::string(message_) + " at offset " + std::to_string(fail_at_ - begin_);
  }

 protected:
  // Records a refusal at the current place; always false.
  bool Fail(const char* message) {
    message_ = message;
    fail_at_ = p_;
    return false;
  }

  void SkipWhitespace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) {
      ++p_;
    }
  }

  bool Literal(const char* word, std::size_t length) {
    if (static_cast<std::size_t>(end_ - p_) < length || std::memcmp(p_, word, length) != 0) {
      return Fail("invalid literal");
    }
    p_ += length;
    return true;
  }

  // A number from its first character, into `slot`.
  bool Number(Json::Value& slot);

  // A string from its opening quote. Its bytes are left in
  // [text_begin_, text_end_): a range of the input when it has no escape,
  // else the decoded copy in scratch_.
  bool String();

  // The grammar moves through the text itself.
  const char* p_;
  const char* const begin_;
  const char* const end_;
  const char* text_begin_ = nullptr;  // the last string read
  const char* text_end_ = nullptr;

 private:
  void SkipDigits() {
    while (p_ != end_ && IsJsonDigit(*p_)) ++p_;
  }
  static bool Integer(const char* digits, const char* end, bool negative, Json::Value& slot);
  bool Double(const char* start, Json::Value& slot);
  static double ToDouble(const char* start, std::size_t length);
  bool Hex4(unsigned& unit);
  bool Escape(unsigned& code);

  const char* fail_at_ = nullptr;
  const char* message_ = "";
  std::string scratch_;  // decoded strings that had escapes
};

}  // namespace detail
}  // namespace vexora

#endif  // VEXORA_SRC_JSON_SCAN_H_
