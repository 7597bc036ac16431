// The library's JSON writer: the same text as jsoncpp's stream writer with
// the settings the library always used (UTF-8 kept, four blanks a level,
// " : " between a name and its value, short arrays on one line), numbers in
// their shortest round-trip form, written straight into a string.
#include "json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <system_error>

namespace vexora {
namespace detail {
namespace {

// jsoncpp puts an array on one line when it has fewer than 25 elements,
// none of them a non-empty array or object, and the line stays shorter
// than this.
constexpr std::size_t kRightMargin = 74;

void AppendQuoted(std::string& out, const char* begin, const char* end) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  const char* run = begin;
  for (const char* p = begin; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    const char* escape = nullptr;
    switch (c) {
      case '"':
        escape = "\\\"";
        break;
      case '\\':
        escape = "\\\\";
        break;
      case '\b':
        escape = "\\b";
        break;
      case '\f':
        escape = "\\f";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\r':
        escape = "\\r";
        break;
      case '\t':
        escape = "\\t";
        break;
      default:
        if (c >= 0x20) continue;
        break;
    }
    out.append(run, p);
    if (escape != nullptr) {
      out += escape;
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
    run = p + 1;
  }
  out.append(run, end);
  out += '"';
}

void AppendDouble(std::string& out, double value) {
  // As jsoncpp wrote them (a file never holds them: the writer of files
  // refuses them first).
  if (std::isnan(value)) {
    out += "null";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-1e+9999" : "1e+9999";
    return;
  }
  char buffer[64];
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
  const std::string text(buffer, result.ec == std::errc() ? result.ptr : buffer);
  out += text;
  if (text.find_first_of(".e") == std::string::npos) {
    out += ".0";  // still a real when read back
  }
}

template <typename Integer>
void AppendInteger(std::string& out, Integer value) {
  char buffer[32];
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// The text of a value that has no members to lay out: a scalar or an empty
// array or object.
void AppendScalar(std::string& out, const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      out += "null";
      break;
    case Json::intValue:
      AppendInteger(out, value.asLargestInt());
      break;
    case Json::uintValue:
      AppendInteger(out, value.asLargestUInt());
      break;
    case Json::realValue:
      AppendDouble(out, value.asDouble());
      break;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      value.getString(&begin, &end);
      AppendQuoted(out, begin, end);
      break;
    }
    case Json::booleanValue:
      out += value.asBool() ? "true" : "false";
      break;
    case Json::arrayValue:
      out += "[]";
      break;
    case Json::objectValue:
      out += "{}";
      break;
  }
}

bool HasMembers(const Json::Value& value) {
  return (value.isArray() || value.isObject()) && !value.empty();
}

class IndentedWriter {
 public:
  explicit IndentedWriter(std::string& out) : out_(out) {}

  void Write(const Json::Value& value) {
    indented_ = true;
    Value(value);
  }

 private:
  void NewLine() {
    out_ += '\n';
    out_.append(indent_, ' ');
  }

  // A token that starts on a line of its own unless the line was started
  // for it.
  void OnItsLine() {
    if (!indented_) NewLine();
    indented_ = false;
  }

  void Value(const Json::Value& value) {
    if (value.isObject() && !value.empty()) {
      Object(value);
    } else if (value.isArray() && !value.empty()) {
      Array(value);
    } else {
      AppendScalar(out_, value);
    }
  }

  void Object(const Json::Value& value) {
    OnItsLine();
    out_ += '{';
    indent_ += 4;
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out_ += ',';
      first = false;
      OnItsLine();
      const char* end = nullptr;
      const char* begin = it.memberName(&end);
      AppendQuoted(out_, begin, end);
      out_ += " : ";
      Value(*it);
    }
    indent_ -= 4;
    OnItsLine();
    out_ += '}';
  }

  void Array(const Json::Value& value) {
    const Json::ArrayIndex size = value.size();
    bool multiline = std::size_t{size} * 3 >= kRightMargin;
    for (Json::ArrayIndex i = 0; i < size && !multiline; ++i) {
      multiline = HasMembers(value[i]);
    }
    std::string line;
    if (!multiline) {
      // "[ a, b, c ]" when it fits.
      line = "[ ";
      for (Json::ArrayIndex i = 0; i < size; ++i) {
        if (i > 0) line += ", ";
        AppendScalar(line, value[i]);
      }
      line += " ]";
      multiline = line.size() >= kRightMargin;
    }
    if (!multiline) {
      out_ += line;
      return;
    }
    OnItsLine();
    out_ += '[';
    indent_ += 4;
    for (Json::ArrayIndex i = 0; i < size; ++i) {
      if (i > 0) out_ += ',';
      if (!indented_) NewLine();
      indented_ = true;
      Value(value[i]);
      indented_ = false;
    }
    indent_ -= 4;
    OnItsLine();
    out_ += ']';
  }

  std::string& out_;
  std::size_t indent_ = 0;
  bool indented_ = true;  // the current line was started for the next token
};

void Compact(std::string& out, const Json::Value& value) {
  if (value.isObject() && !value.empty()) {
    out += '{';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ',';
      first = false;
      const char* end = nullptr;
      const char* begin = it.memberName(&end);
      AppendQuoted(out, begin, end);
      out += ':';
      Compact(out, *it);
    }
    out += '}';
  } else if (value.isArray() && !value.empty()) {
    out += '[';
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
      if (i > 0) out += ',';
      Compact(out, value[i]);
    }
    out += ']';
  } else {
    AppendScalar(out, value);
  }
}

}  // namespace

std::string CompactText(const Json::Value& value) {
  std::string out;
  Compact(out, value);
  return out;
}

std::string StyledText(const Json::Value& value) {
  std::string out;
  IndentedWriter(out).Write(value);
  out += '\n';
  return out;
}

}  // namespace detail
}  // namespace vexora
