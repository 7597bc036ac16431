// The strict JSON reader: one pass over the text that checks it against the
// grammar of RFC 8259 and builds the Json::Value as it goes.
//
// jsoncpp's own reader is not used: even in strict mode it accepts numbers
// such as "-01", "2." or "+1" and raw control characters in strings, stops at
// a NUL byte, converts numbers through a stream that follows the process's
// global C++ locale (so a host program with a decimal comma could no longer
// read "0.5"), and needs several times the memory of the tree it builds. The
// loop here is iterative: nesting costs one entry of a fixed array, never a
// stack frame.
#include <string>

#include "text/parser.h"
#include "text/scan.h"
#include "vexora/json_text.h"

namespace vexora {
namespace {

class Parser : public detail::JsonScanner {
 public:
  Parser(const char* begin, const char* end)
      : JsonScanner(begin, end),
        max_values_(MaxJsonValues(static_cast<std::size_t>(end - begin))) {}

  detail::Result Run(Json::Value& root, std::size_t* offset) {
    if (Document(root)) return {};
    if (offset != nullptr) *offset = FailureOffset();
    return {0, "parse", FailureText()};
  }

 private:
  struct Frame {
    Json::Value* container;
    bool object;
  };

  // A member's key and its colon, leaving p_ at the value and `slot` at the
  // member of `object` that the value goes to. A key seen before gets the
  // later value, as in jsoncpp: its slot is emptied here, so that every
  // kind of value (null too) replaces the earlier one.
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
    if (!slot->isNull()) detail::Place(*slot, Json::Value());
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
          detail::Place(*slot, object ? Json::objectValue : Json::arrayValue);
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
          detail::Place(*slot, Json::Value(text_begin_, text_end_));
          break;
        case 't':
          if (!Literal("true", 4)) return false;
          detail::Place(*slot, true);
          break;
        case 'f':
          if (!Literal("false", 5)) return false;
          detail::Place(*slot, false);
          break;
        case 'n':
          if (!Literal("null", 4)) return false;
          break;  // the slot is null already (see Key)
        default:
          if (*p_ != '-' && !detail::IsJsonDigit(*p_)) {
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

  const std::size_t max_values_;
  std::size_t values_ = 0;
};

}  // namespace

detail::Result detail::ParseJsonText(const std::string& text, Json::Value& out,
                                     std::size_t* offset) {
  Json::Value value;
  Result parsed = Parser(text.data(), text.data() + text.size()).Run(value, offset);
  if (parsed.ok()) out.swap(value);
  return parsed;
}

bool ParseJson(const std::string& text, Json::Value& out, std::string* error) {
  const detail::Result parsed = detail::ParseJsonText(text, out);
  if (!parsed.ok() && error != nullptr) *error = parsed.reason;
  return parsed.ok();
}

}  // namespace vexora
