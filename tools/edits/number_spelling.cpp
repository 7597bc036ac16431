#include "edits/number_spelling.h"

#include <json/value.h>

#include <cstddef>
#include <string>
#include <vector>

#include "edits/json_pointer.h"
#include "vexora/json_io.h"

namespace vexora {
namespace tool {
namespace {

// A decimal number as sign, significant digits and the power of ten of the
// last digit: "-12.50e1" is (true, "125", 0), "0.001" is (false, "1", -3).
// Zero has no digits and keeps its sign.
struct Decimal {
  bool negative = false;
  std::string digits;
  long long exponent = 0;
  bool operator==(const Decimal& other) const {
    return negative == other.negative && digits == other.digits &&
           (digits.empty() || exponent == other.exponent);
  }
};

// `text` is a JSON number (the file parsed).
Decimal DecimalOf(const std::string& text) {
  Decimal d;
  std::size_t i = 0;
  if (text[i] == '-') {
    d.negative = true;
    ++i;
  }
  long long fraction_digits = 0;
  bool in_fraction = false;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.') {
      in_fraction = true;
      continue;
    }
    if (in_fraction) ++fraction_digits;
    if (d.digits.empty() && text[i] == '0') continue;  // leading zeros
    d.digits += text[i];
  }
  long long exponent = 0;
  if (i < text.size()) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    for (; i < text.size(); ++i) {
      // Beyond any double either way: the exact figure no longer matters.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // The digits dropped from the front were zeros before the first
  // significant one; those of the fraction count toward the exponent.
  d.exponent = exponent - fraction_digits;
  while (!d.digits.empty() && d.digits.back() == '0') {
    d.digits.pop_back();
    ++d.exponent;
  }
  return d;
}

// What a save writes for the number spelled `text`.
std::string Written(const std::string& text) {
  Json::Value value;
  return ParseJson(text, value) ? JsonToString(value) : text;
}

// One open container of the walk: the member names and indices down to
// the value being read are its path.
struct Level {
  bool object;      // cppcheck-suppress unusedStructMember ; read through levels.back()
  bool expect_key;  // cppcheck-suppress unusedStructMember
  long long index;  // cppcheck-suppress unusedStructMember
};

bool IsNumberByte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

}  // namespace

std::vector<InexactNumber> InexactNumbers(const std::string& text) {
  std::vector<InexactNumber> found;
  std::vector<Level> levels;
  std::vector<std::string> path;
  // The path of a value about to be read: the current key or index.
  const auto enter_value = [&] {
    if (levels.empty()) return;
    if (!levels.back().object) {
      path.back() = std::to_string(levels.back().index);
    }
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':') {
      ++i;
    } else if (c == '{' || c == '[') {
      enter_value();
      levels.push_back({c == '{', c == '{', 0});
      path.emplace_back();
      ++i;
    } else if (c == '}' || c == ']') {
      levels.pop_back();
      path.pop_back();
      ++i;
    } else if (c == ',') {
      if (levels.back().object) {
        levels.back().expect_key = true;
      } else {
        ++levels.back().index;
      }
      ++i;
    } else if (c == '"') {
      std::size_t end = i + 1;
      while (text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      ++end;
      if (!levels.empty() && levels.back().object && levels.back().expect_key) {
        Json::Value key;
        ParseJson(text.substr(i, end - i), key);
        path.back() = key.asString();
        levels.back().expect_key = false;
      }
      i = end;
    } else if (IsNumberByte(c)) {
      enter_value();
      std::size_t end = i;
      while (end < text.size() && IsNumberByte(text[end])) ++end;
      const std::string spelled = text.substr(i, end - i);
      const std::string written = Written(spelled);
      if (!(DecimalOf(spelled) == DecimalOf(written))) {
        found.push_back({PointerOf(path), spelled, written});
      }
      i = end;
    } else {
      // true, false, null
      while (i < text.size() && text[i] >= 'a' && text[i] <= 'z') ++i;
    }
  }
  return found;
}

}  // namespace tool
}  // namespace vexora
