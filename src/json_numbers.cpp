#include "json_numbers.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace vexora {
namespace detail {
namespace {

bool IsNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The value of a number token in the "C" locale, whatever the process's.
double ToDouble(const std::string& token) {
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return ::strtod_l(token.c_str(), nullptr, c_locale);
}

}  // namespace

void ShortenNumbers(std::string& text) {
  std::string out;
  std::size_t copied = 0;  // text before this is in `out` already
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, whatever it is
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (!(c == '-' || (c >= '0' && c <= '9'))) continue;
    std::size_t end = i;
    while (end < text.size() && IsNumberChar(text[end])) ++end;
    const std::string token = text.substr(i, end - i);
    if (token.find_first_of(".eE") == std::string::npos) {
      i = end - 1;  // an integer: as it is
      continue;
    }
    char buffer[64];
    const std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof buffer, ToDouble(token));
    std::string shortest(buffer, result.ec == std::errc() ? result.ptr : buffer);
    if (shortest.empty()) {
      i = end - 1;
      continue;
    }
    if (shortest.find_first_of(".e") == std::string::npos) {
      shortest += ".0";  // still a real when read back
    }
    if (shortest != token) {
      out.append(text, copied, i - copied);
      out += shortest;
      copied = end;
    }
    i = end - 1;
  }
  if (copied == 0) return;  // nothing rewritten
  out.append(text, copied, std::string::npos);
  text.swap(out);
}

}  // namespace detail
}  // namespace vexora
