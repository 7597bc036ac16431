// The scanner under the strict JSON reader: the position in the text, the
// first refusal with its place, and the tokens (literals, numbers, strings)
// that the grammar loop of parser.cpp asks for. Private to the reader.
#ifndef VEXORA_SRC_TEXT_SCAN_H_
#define VEXORA_SRC_TEXT_SCAN_H_

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "text/string_bytes.h"

namespace vexora {
namespace detail {

inline bool IsJsonDigit(char c) { return c >= '0' && c <= '9'; }

// Puts `value` into `slot`, a null value of the tree being built: the
// payload alone is swapped, where an assignment would also move the
// comments and offsets, which a reader that keeps none never has.
inline void Place(Json::Value& slot, Json::Value&& value) { slot.swapPayload(value); }

class JsonScanner {
 public:
  JsonScanner(const char* begin, const char* end) : p_(begin), begin_(begin), end_(end) {}

  // The first refusal, "MESSAGE at offset N", once a token has failed.
  std::string FailureText() const {
    return std::string(message_) + " at offset " + std::to_string(FailureOffset());
  }
  // Its message alone, and its byte offset in the text.
  const char* FailureMessage() const { return message_; }
  std::size_t FailureOffset() const { return static_cast<std::size_t>(fail_at_ - begin_); }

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

  // A number from its first character, into `slot` (below).
  bool Number(Json::Value& slot);

  // A string from its opening quote (below).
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
  bool Unescape();
  bool Hex4(unsigned& unit);
  bool Escape(unsigned& code);

  const char* fail_at_ = nullptr;
  const char* message_ = "";
  std::string scratch_;  // decoded strings that had escapes
};

// An integer is kept as jsoncpp keeps one: a signed 64-bit value when it
// fits, else an unsigned one, else a double. Anything with a fraction or
// an exponent is a double; one beyond the range of a double is refused, so
// that whatever is read can be written and read again.
inline bool JsonScanner::Number(Json::Value& slot) {
  const char* const start = p_;
  const bool negative = *p_ == '-';
  if (negative) ++p_;
  if (p_ == end_ || !IsJsonDigit(*p_)) {
    return Fail("invalid number");
  }
  if (*p_ == '0') {
    ++p_;
    if (p_ != end_ && IsJsonDigit(*p_)) {
      return Fail("leading zero in number");
    }
  } else {
    SkipDigits();
  }
  const char* const integer_end = p_;
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_ || !IsJsonDigit(*p_)) {
      return Fail("digit expected after decimal point");
    }
    SkipDigits();
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_ || !IsJsonDigit(*p_)) {
      return Fail("digit expected in exponent");
    }
    SkipDigits();
  }
  if (p_ == integer_end && Integer(start + (negative ? 1 : 0), integer_end, negative, slot)) {
    return true;
  }
  return Double(start, slot);
}

// False when the magnitude does not fit the integer kinds.
inline bool JsonScanner::Integer(const char* digits, const char* end, bool negative,
                                 Json::Value& slot) {
  std::uint64_t magnitude = 0;
  for (const char* d = digits; d != end; ++d) {
    const auto digit = static_cast<std::uint64_t>(*d - '0');
    if (magnitude > (UINT64_MAX - digit) / 10) {
      return false;
    }
    magnitude = magnitude * 10 + digit;
  }
  constexpr std::uint64_t kMaxInt64 = INT64_MAX;
  if (negative) {
    if (magnitude > kMaxInt64 + 1) {
      return false;
    }
    Place(slot, magnitude == kMaxInt64 + 1 ? Json::Int64{INT64_MIN}
                                           : -static_cast<Json::Int64>(magnitude));
  } else if (magnitude <= kMaxInt64) {
    Place(slot, static_cast<Json::Int64>(magnitude));
  } else {
    Place(slot, Json::UInt64{magnitude});
  }
  return true;
}

// A string from its opening quote; its bytes are left in
// [text_begin_, text_end_): a range of the input when it has no escape,
// else the decoded copy in scratch_. Bytes of 0x80 and above are taken as
// they are, valid UTF-8 or not (see string_bytes.h).
inline bool JsonScanner::String() {
  ++p_;  // opening quote
  const char* run = p_;
  bool decoded = false;
  while (true) {
    while (end_ - p_ >= 8 && !HasJsonSpecialByte(p_)) p_ += 8;
    if (p_ == end_) {
      return Fail("unterminated string");
    }
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      if (decoded) {
        scratch_.append(run, p_);
        text_begin_ = scratch_.data();
        text_end_ = text_begin_ + scratch_.size();
      } else {
        text_begin_ = run;
        text_end_ = p_;
      }
      ++p_;
      return true;
    }
    if (c < 0x20) {
      return Fail("control character in string");
    }
    if (c != '\\') {
      ++p_;
      continue;
    }
    if (!decoded) {
      scratch_.clear();
      decoded = true;
    }
    scratch_.append(run, p_);
    if (!Unescape()) return false;
    run = p_;
  }
}

}  // namespace detail
}  // namespace vexora

#endif  // VEXORA_SRC_TEXT_SCAN_H_
