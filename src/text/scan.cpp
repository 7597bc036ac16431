// The cold parts of the strict JSON reader's tokens: numbers converted as
// jsoncpp would keep them, in the "C" locale, and escapes decoded. The
// scanning loops are inline in scan.h, in the parser's own loop.
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "text/scan.h"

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
  Place(slot, value);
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
// surrogates. An escape names a character, decoded to its UTF-8 bytes; a
// lone surrogate is half of one and names none, so it is refused (bytes
// written raw are a different matter: they are taken as they are, see
// string_bytes.h). The writer writes a "\u" escape only for a control
// character, so nothing it writes depends on this rule.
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

// One escape, from its backslash, decoded onto scratch_.
bool JsonScanner::Unescape() {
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
  return true;
}

}  // namespace detail
}  // namespace vexora
