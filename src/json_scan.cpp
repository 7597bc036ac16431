// The tokens of the strict JSON reader: numbers, as jsoncpp would keep
// them and in the "C" locale, and strings, checked for UTF-8 and decoded.
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "json_scan.h"
#include "utf8.h"

namespace vexora {
namespace detail {
namespace {

// Numbers are converted in the "C" locale, whatever locale the process has
// set for C or C++.
locale_t CLocale() {
  static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) {
    throw std::bad_alloc();
  }
  return locale;
}

void AppendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

// An integer is kept as jsoncpp keeps one: a signed 64-bit value when it
// fits, else an unsigned one, else a double. Anything with a fraction or
// an exponent is a double; one beyond the range of a double is refused, so
// that whatever is read can be written and read again.
bool JsonScanner::Number(Json::Value& slot) {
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
bool JsonScanner::Integer(const char* digits, const char* end, bool negative, Json::Value& slot) {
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
    slot =
        magnitude == kMaxInt64 + 1 ? Json::Int64{INT64_MIN} : -static_cast<Json::Int64>(magnitude);
  } else if (magnitude <= kMaxInt64) {
    slot = static_cast<Json::Int64>(magnitude);
  } else {
    slot = Json::UInt64{magnitude};
  }
  return true;
}

bool JsonScanner::Double(const char* start, Json::Value& slot) {
  // The conversion sets ERANGE for overflow (refused below) and for
  // underflow (the nearest double, or 0, is taken). Neither is a refusal
  // by the system, so errno is kept as it was.
  const int saved_errno = errno;
  const double value = ToDouble(start, static_cast<std::size_t>(p_ - start));
  errno = saved_errno;
  if (std::isinf(value)) {
    p_ = start;
    return Fail("number out of range");
  }
  slot = value;
  return true;
}

// strtod wants a terminated text; numbers are short, a long one (many
// digits) goes through a string.
double JsonScanner::ToDouble(const char* start, std::size_t length) {
  if (length < 64) {
    char text[64];
    std::memcpy(text, start, length);
    text[length] = '\0';
    return ::strtod_l(text, nullptr, CLocale());
  }
  const std::string text(start, length);
  return ::strtod_l(text.c_str(), nullptr, CLocale());
}

// Four hex digits after "\u"; the code unit goes to `unit`.
bool JsonScanner::Hex4(unsigned& unit) {
  if (end_ - p_ < 4) {
    return Fail("incomplete \\u escape");
  }
  unit = 0;
  for (int i = 0; i < 4; ++i, ++p_) {
    const char c = *p_;
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return Fail("invalid \\u escape");
    }
    unit = unit * 16 + digit;
  }
  return true;
}

// The code point of a "\u" escape whose "\u" has been read, pairing
// surrogates. A lone surrogate would decode to bytes that are not UTF-8,
// and a later save would write a file this reader refuses.
bool JsonScanner::Escape(unsigned& code) {
  if (!Hex4(code)) return false;
  if (code >= 0xDC00 && code <= 0xDFFF) {
    return Fail("lone low surrogate in \\u escape");
  }
  if (code >= 0xD800 && code <= 0xDBFF) {
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
      return Fail("unpaired high surrogate in \\u escape");
    }
    p_ += 2;
    unsigned low;
    if (!Hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) {
      return Fail("unpaired high surrogate in \\u escape");
    }
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }
  return true;
}

// A string from its opening quote. Its bytes are left in
// [text_begin_, text_end_): a range of the input when it has no escape,
// else the decoded copy in scratch_.
bool JsonScanner::String() {
  ++p_;  // opening quote
  const char* run = p_;
  bool decoded = false;
  while (true) {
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
    if (c >= 0x80) {
      const char* next = detail::Utf8SequenceEnd(p_, end_);
      if (next == nullptr) {
        return Fail("invalid UTF-8");
      }
      p_ = next;
      continue;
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
    ++p_;
    if (p_ == end_) {
      return Fail("unterminated string");
    }
    const char escape = *p_++;
    switch (escape) {
      case '"':
      case '\\':
      case '/':
        scratch_ += escape;
        break;
      case 'b':
        scratch_ += '\b';
        break;
      case 'f':
        scratch_ += '\f';
        break;
      case 'n':
        scratch_ += '\n';
        break;
      case 'r':
        scratch_ += '\r';
        break;
      case 't':
        scratch_ += '\t';
        break;
      case 'u': {
        unsigned code;
        if (!Escape(code)) return false;
        AppendUtf8(scratch_, code);
        break;
      }
      default:
        --p_;
        return Fail("invalid escape in string");
    }
    run = p_;
  }
}

}  // namespace detail
}  // namespace vexora
