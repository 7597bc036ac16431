// The strict JSON reader: one pass over the text that checks it against the
// grammar of RFC 8259 and builds the Json::Value as it goes.
//
// jsoncpp's own reader is not used: even in strict mode it accepts numbers
// such as "-01", "2." or "+1" and raw control characters in strings, stops at
// a NUL byte, checks no UTF-8, converts numbers through a stream that follows
// the process's global C++ locale (so a host program with a decimal comma
// could no longer read "0.5"), and needs several times the memory of the tree
// it builds. The loop here is iterative: nesting costs one entry of a fixed
// array, never a stack frame.
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "utf8.h"
#include "vexora/json_io.h"

namespace vexora {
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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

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

class Parser {
 public:
  Parser(const char* begin, const char* end)
      : p_(begin),
        begin_(begin),
        end_(end),
        max_values_(MaxJsonValues(static_cast<std::size_t>(end - begin))) {}

  bool Run(Json::Value& root, std::string* error) {
    const bool ok = Document(root);
    if (!ok && error != nullptr) {
      *error = std::string(message_) + " at offset " + std::to_string(fail_at_ - begin_);
    }
    return ok;
  }

 private:
  struct Frame {
    Json::Value* container;
    bool object;
  };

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

  void SkipDigits() {
    while (p_ != end_ && IsDigit(*p_)) ++p_;
  }

  // An integer is kept as jsoncpp keeps one: a signed 64-bit value when it
  // fits, else an unsigned one, else a double. Anything with a fraction or
  // an exponent is a double; one beyond the range of a double is refused, so
  // that whatever is read can be written and read again.
  bool Number(Json::Value& slot) {
    const char* const start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !IsDigit(*p_)) {
      return Fail("invalid number");
    }
    if (*p_ == '0') {
      ++p_;
      if (p_ != end_ && IsDigit(*p_)) {
        return Fail("leading zero in number");
      }
    } else {
      SkipDigits();
    }
    const char* const integer_end = p_;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !IsDigit(*p_)) {
        return Fail("digit expected after decimal point");
      }
      SkipDigits();
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !IsDigit(*p_)) {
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
  static bool Integer(const char* digits, const char* end, bool negative, Json::Value& slot) {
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
      slot = magnitude == kMaxInt64 + 1 ? Json::Int64{INT64_MIN}
                                        : -static_cast<Json::Int64>(magnitude);
    } else if (magnitude <= kMaxInt64) {
      slot = static_cast<Json::Int64>(magnitude);
    } else {
      slot = Json::UInt64{magnitude};
    }
    return true;
  }

  bool Double(const char* start, Json::Value& slot) {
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
  static double ToDouble(const char* start, std::size_t length) {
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
  bool Hex4(unsigned& unit) {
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
  bool Escape(unsigned& code) {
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
  bool String() {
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

  // A member's key and its colon, leaving p_ at the value and `slot` at the
  // member of `object` that the value goes to. A key seen before gets the
  // later value, as in jsoncpp.
  bool Key(Json::Value& object, Json::Value*& slot) {
    if (p_ == end_ || *p_ != '"') {
      return Fail("string key expected");
    }
    if (!String()) return false;
    SkipWhitespace();
    if (p_ == end_ || *p_ != ':') {
      return Fail("':' expected");
    }
    ++p_;
    SkipWhitespace();
    slot = object.demand(text_begin_, text_end_);
    return true;
  }

  // The grammar, with an explicit stack of the open containers. `slot` is
  // always where the next value goes.
  bool Document(Json::Value& root) {
    Frame stack[kMaxJsonDepth];
    int depth = 0;
    Json::Value* slot = &root;
    SkipWhitespace();
    while (true) {
      // A value is expected here.
      if (p_ == end_) {
        return Fail(depth == 0 && p_ == begin_ ? "empty document" : "value expected");
      }
      if (++values_ > max_values_) {
        return Fail("too many values for the size of the text");
      }
      switch (*p_) {
        case '{':
        case '[': {
          if (depth == kMaxJsonDepth) {
            return Fail("nesting too deep");
          }
          const bool object = *p_++ == '{';
          *slot = Json::Value(object ? Json::objectValue : Json::arrayValue);
          Json::Value& container = *slot;
          stack[depth++] = {&container, object};
          SkipWhitespace();
          if (p_ != end_ && *p_ == (object ? '}' : ']')) {
            ++p_;
            --depth;
            break;
          }
          if (object) {
            if (!Key(container, slot)) return false;
          } else {
            slot = &container.append(Json::Value());
          }
          continue;  // the first value of the container
        }
        case '"':
          if (!String()) return false;
          *slot = Json::Value(text_begin_, text_end_);
          break;
        case 't':
          if (!Literal("true", 4)) return false;
          *slot = true;
          break;
        case 'f':
          if (!Literal("false", 5)) return false;
          *slot = false;
          break;
        case 'n':
          if (!Literal("null", 4)) return false;
          break;  // the slot is null already
        default:
          if (*p_ != '-' && !IsDigit(*p_)) {
            return Fail("value expected");
          }
          if (!Number(*slot)) return false;
          break;
      }
      // A value has ended: close containers or move to the next value.
      while (true) {
        SkipWhitespace();
        if (depth == 0) {
          if (p_ != end_) {
            return Fail("trailing content after the document");
          }
          return true;
        }
        const Frame& top = stack[depth - 1];
        if (p_ == end_) {
          return Fail("unterminated array or object");
        }
        if (*p_ == (top.object ? '}' : ']')) {
          ++p_;
          --depth;
          continue;
        }
        if (*p_ != ',') {
          return Fail(top.object ? "',' or '}' expected" : "',' or ']' expected");
        }
        ++p_;
        SkipWhitespace();
        if (top.object) {
          if (!Key(*top.container, slot)) return false;
        } else {
          slot = &top.container->append(Json::Value());
        }
        break;  // the next value
      }
    }
  }

  const char* p_;
  const char* const begin_;
  const char* const end_;
  const std::size_t max_values_;
  std::size_t values_ = 0;
  const char* fail_at_ = nullptr;
  const char* message_ = "";
  const char* text_begin_ = nullptr;  // the last string read
  const char* text_end_ = nullptr;
  std::string scratch_;  // decoded strings that had escapes
};

}  // namespace

bool ParseJson(const std::string& text, Json::Value& out, std::string* error) {
  Json::Value value;
  if (!Parser(text.data(), text.data() + text.size()).Run(value, error)) {
    return false;
  }
  out.swap(value);
  return true;
}

}  // namespace vexora
