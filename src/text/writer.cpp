// The library's JSON writer: the same text as jsoncpp's stream writer with
// the settings the library always used (string bytes of 0x80 and above
// kept as they are, UTF-8 or not, four blanks a level,
// " : " between a name and its value, short arrays on one line), numbers in
// their shortest round-trip form, written straight into a string.
//
// One concern, and so one file over the usual size: the compact and the
// indented walk share the number and string rendering and the checks that
// the text will read back, and splitting them would put the layout rules
// jsoncpp's text needs in two places.
#include "text/writer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#include "text/string_bytes.h"
#include "vexora/json_text.h"

namespace vexora {
namespace detail {
namespace {

// jsoncpp puts an array on one line when it has fewer than 25 elements,
// none of them a non-empty array or object, and the line stays shorter
// than this.
constexpr std::size_t kRightMargin = 74;

// The text being written, grown in large steps and written through a
// pointer, so that a token costs a copy instead of a call into the string's
// code. The string holds just the text again once the sink is gone.
class Sink {
 public:
  explicit Sink(std::string& text) : text_(text), size_(text.size()) {
    text_.resize(std::max(text_.capacity(), size_ + 256));
  }
  ~Sink() { text_.resize(size_); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  std::size_t size() const { return size_; }

  void append(const char* bytes, std::size_t n) {
    std::memcpy(Room(n), bytes, n);
    size_ += n;
  }
  void append(std::size_t n, char c) {
    std::memset(Room(n), c, n);
    size_ += n;
  }
  Sink& operator+=(char c) {
    *Room(1) = c;
    ++size_;
    return *this;
  }
  Sink& operator+=(const char* word) {
    append(word, std::strlen(word));
    return *this;
  }

 private:
  char* Room(std::size_t n) {
    if (text_.size() - size_ < n) Grow(n);
    return &text_[size_];
  }
  void Grow(std::size_t n) { text_.resize(std::max(text_.size() * 2, size_ + n)); }

  std::string& text_;
  std::size_t size_;
};

// Appends `begin`..`end` as a JSON string: control characters, '"' and
// '\\' escaped, every other byte as it is, so the reader, which takes
// bytes of 0x80 and above as they are, reads back the same bytes.
void AppendQuoted(Sink& out, const char* begin, const char* end) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  const char* run = begin;
  const char* p = begin;
  while (p != end) {
    // Eight bytes at a time over the plain ones, which are most of them.
    while (end - p >= 8 && !HasJsonSpecialByte(p)) p += 8;
    if (end - p < 8 && !HasJsonSpecialByteIn(p, static_cast<std::size_t>(end - p))) p = end;
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++p;
      continue;
    }
    out.append(run, static_cast<std::size_t>(p - run));
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, sizeof escape);
        break;
      }
    }
    run = ++p;
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out += '"';
}

void AppendDouble(Sink& out, double value) {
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
  char* const end = result.ec == std::errc() ? result.ptr : buffer;
  out.append(buffer, static_cast<std::size_t>(end - buffer));
  if (std::find_if(buffer, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
    out += ".0";  // still a real when read back
  }
}

template <typename Integer>
void AppendInteger(Sink& out, Integer value) {
  char buffer[32];
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

// Appends the text of a value that has no members to lay out: a scalar or
// an empty array or object. Returns 0, or, when `check` asks, why the text
// would not read back as the same value (see WriteJsonFile).
int AppendScalar(Sink& out, const Json::Value& value, bool check) {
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
    case Json::realValue: {
      const double number = value.asDouble();
      AppendDouble(out, number);
      // An infinity would read back as nothing, NaN (null) as another value.
      if (check && !std::isfinite(number)) return std::isinf(number) ? ERANGE : EDOM;
      break;
    }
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
  return 0;
}

bool IsContainer(Json::ValueType type) {
  return type == Json::arrayValue || type == Json::objectValue;
}

bool HasMembers(const Json::Value& value) { return IsContainer(value.type()) && !value.empty(); }

// Lays a document out as StyledText describes. A checked writer also
// counts the values (every value, containers and the document itself, as
// the reader counts them) and stops at the first thing that would keep the
// text from reading back as the same document, or once the text outgrows
// the largest file the reader takes: one walk does both jobs.
class IndentedWriter {
 public:
  IndentedWriter(std::string& out, bool checked) : out_(out), checked_(checked) {}

  // 0, or why the text would not read back (a checked writer only).
  int Write(const Json::Value& value) {
    indented_ = true;
    Value(value, 0);
    return refusal_;
  }

  std::size_t values() const { return values_; }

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

  // Whether the walk may go on after the last value written: no refusal
  // yet, and the text not past the size a file may have.
  bool CanGoOn() {
    if (checked_ && refusal_ == 0 && out_.size() > kMaxJsonFileSize) refusal_ = EFBIG;
    return refusal_ == 0;
  }

  // Counts a value as the reader does; false, refused, for a container one
  // level deeper than the reader takes.
  bool Counted(Json::ValueType type, int depth) {
    if (!checked_) return true;
    ++values_;
    if (IsContainer(type) && depth == kMaxJsonDepth) {
      refusal_ = EOVERFLOW;
      return false;
    }
    return true;
  }

  // A value without members, appended to `out`; false once refused.
  bool Scalar(Sink& out, const Json::Value& value, int depth) {
    if (!Counted(value.type(), depth)) return false;
    refusal_ = AppendScalar(out, value, checked_);
    return refusal_ == 0;
  }

  void Value(const Json::Value& value, int depth) {
    const Json::ValueType type = value.type();
    if (!IsContainer(type) || value.empty()) {
      Scalar(out_, value, depth);
    } else if (Counted(type, depth)) {
      if (type == Json::objectValue) {
        Object(value, depth);
      } else {
        Array(value, depth);
      }
    }
  }

  void Object(const Json::Value& value, int depth) {
    OnItsLine();
    out_ += '{';
    indent_ += 4;
    bool first = true;
    for (auto it = value.begin(), end = value.end(); it != end && CanGoOn(); ++it) {
      if (!first) out_ += ',';
      first = false;
      OnItsLine();
      const char* name_end = nullptr;
      const char* name = it.memberName(&name_end);
      AppendQuoted(out_, name, name_end);
      out_ += " : ";
      Value(*it, depth + 1);
    }
    indent_ -= 4;
    OnItsLine();
    out_ += '}';
  }

  void Array(const Json::Value& value, int depth) {
    const auto begin = value.begin();
    const auto end = value.end();
    bool multiline = std::size_t{value.size()} * 3 >= kRightMargin;
    for (auto it = begin; it != end && !multiline; ++it) {
      multiline = HasMembers(*it);
    }
    if (!multiline) {
      // "[ a, b, c ]" when it fits.
      const std::size_t counted = values_;
      line_.clear();
      {
        Sink line(line_);
        line += "[ ";
        for (auto it = begin; it != end; ++it) {
          if (it != begin) line += ", ";
          if (!Scalar(line, *it, depth + 1)) return;
        }
        line.append(" ]", 2);
      }
      if (line_.size() < kRightMargin) {
        out_.append(line_.data(), line_.size());
        return;
      }
      values_ = counted;  // counted again below
    }
    OnItsLine();
    out_ += '[';
    indent_ += 4;
    for (auto it = begin; it != end && CanGoOn(); ++it) {
      if (it != begin) out_ += ',';
      if (!indented_) NewLine();
      indented_ = true;
      Value(*it, depth + 1);
      indented_ = false;
    }
    indent_ -= 4;
    OnItsLine();
    out_ += ']';
  }

  Sink out_;
  const bool checked_;
  std::string line_;  // a short array's one line, kept for its buffer
  std::size_t indent_ = 0;
  bool indented_ = true;  // the current line was started for the next token
  int refusal_ = 0;
  std::size_t values_ = 0;
};

void Compact(Sink& out, const Json::Value& value) {
  const Json::ValueType type = value.type();
  if (type == Json::objectValue && !value.empty()) {
    out += '{';
    bool first = true;
    for (auto it = value.begin(), end = value.end(); it != end; ++it) {
      if (!first) out += ',';
      first = false;
      const char* name_end = nullptr;
      const char* name = it.memberName(&name_end);
      AppendQuoted(out, name, name_end);
      out += ':';
      Compact(out, *it);
    }
    out += '}';
  } else if (type == Json::arrayValue && !value.empty()) {
    out += '[';
    for (auto it = value.begin(), end = value.end(); it != end; ++it) {
      if (it != value.begin()) out += ',';
      Compact(out, *it);
    }
    out += ']';
  } else {
    AppendScalar(out, value, false);
  }
}

// What a refusal of the checked walk means, in words.
Result RenderRefusal(int error) {
  switch (error) {
    case 0:
      return {};
    case ERANGE:
      return {error, "render", "it holds an infinite number"};
    case EDOM:
      return {error, "render", "it holds a number that is NaN"};
    case EFBIG:
      return {error, "render", "its text would be larger than 16 MiB"};
    default:
      return {error, "render", "it is nested deeper than 128 arrays and objects"};
  }
}

}  // namespace

std::string CompactText(const Json::Value& value) {
  std::string out;
  {
    Sink sink(out);
    Compact(sink, value);
  }
  return out;
}

std::string StyledText(const Json::Value& value) {
  std::string out;
  IndentedWriter(out, false).Write(value);
  out += '\n';
  return out;
}

Result StyledTextForFile(const Json::Value& value, std::string& out, std::size_t& values) {
  out.clear();
  int refusal = 0;
  {
    IndentedWriter writer(out, true);
    refusal = writer.Write(value);
    values = writer.values();
  }
  if (refusal == 0) {
    out += '\n';
    if (out.size() > kMaxJsonFileSize) refusal = EFBIG;
  }
  return RenderRefusal(refusal);
}

}  // namespace detail
}  // namespace vexora
