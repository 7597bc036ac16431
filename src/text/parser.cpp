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
//
// The same loop gives a writer that edits a text in place the byte spans of
// its values (ParseJsonSpans): it is compiled a second time with a recorder
// of spans, and ParseJson's own instance with one that records nothing, so
// that the spans cost ParseJson nothing. A writer that holds the document
// already asks for the spans alone: that instance checks the text just as
// strictly but builds no tree, where most of a parse's time goes.
#include <cstddef>
#include <cstdint>
#include <cstring>  // memrchr, of glibc
#include <string>
#include <utility>
#include <vector>

#include "text/parser.h"
#include "text/scan.h"
#include "vexora/json_text.h"

namespace vexora {
namespace {

// What ParseJson's loop records: nothing.
struct NoSpans {
  static constexpr bool kRecords = false;
  void Blanks(const char* /*from*/, const char* /*to*/) {}
  void Value(const char* /*at*/) {}
  void Open(char /*kind*/) {}
  void Close(const char* /*after*/) {}
  void End(const char* /*after*/) {}
  void Item() {}
  void Key(const char* /*begin*/, const char* /*end*/) {}
};

// The spans of the values as the loop meets them (see JsonSpan): a value
// is added where it begins and linked into its container, and its end is
// set where it ends. The open containers are those of the loop, so their
// depth stays within kMaxJsonDepth.
class SpanRecorder {
 public:
  static constexpr bool kRecords = true;

  SpanRecorder(const char* text, std::vector<JsonSpan>& spans) : text_(text), spans_(spans) {}

  // A run of blanks [from, to): a line end in it starts a line, whose
  // indentation is what follows the last one, and marks the innermost open
  // container as holding line ends. The text's first run is its first
  // line's indentation.
  void Blanks(const char* from, const char* to) {
    const void* line_end = ::memrchr(from, '\n', static_cast<std::size_t>(to - from));
    if (line_end != nullptr) {
      line_begin_ = Offset(static_cast<const char*>(line_end) + 1);
      if (depth_ > 0) spans_[open_[depth_ - 1]].lines = true;
    }
    if (line_end != nullptr || from == text_) line_indent_end_ = Offset(to);
  }

  // A value begins at `at`: its span, with the member's name and the
  // indentation noted before it (Item, Key).
  void Value(const char* at) {
    const auto index = static_cast<std::uint32_t>(spans_.size());
    if (depth_ > 0) {
      ++spans_[open_[depth_ - 1]].count;
      if (last_[depth_ - 1] != kNoJsonSpan) spans_[last_[depth_ - 1]].next = index;
      last_[depth_ - 1] = index;
    }
    item_.begin = Offset(at);
    spans_.push_back(item_);
  }

  // The value just begun is an array or an object.
  void Open(char kind) {
    spans_.back().kind = kind;
    open_[depth_] = static_cast<std::uint32_t>(spans_.size() - 1);
    last_[depth_] = kNoJsonSpan;
    ++depth_;
  }

  // The innermost open container ends before `after`.
  void Close(const char* after) { spans_[open_[--depth_]].end = Offset(after); }

  // The scalar just begun ends before `after`.
  void End(const char* after) { spans_.back().end = Offset(after); }

  // A member or an element is next, on the line that the blanks so far have
  // reached.
  void Item() {
    item_ = JsonSpan();
    item_.indent_begin = line_begin_;
    item_.indent_end = line_indent_end_;
  }

  // The member's name, quotes included.
  void Key(const char* begin, const char* end) {
    item_.key_begin = Offset(begin);
    item_.key_end = Offset(end);
  }

 private:
  // The text is shorter than kNoJsonSpan (ParseJsonSpans), so every offset
  // fits.
  std::uint32_t Offset(const char* at) const { return static_cast<std::uint32_t>(at - text_); }

  const char* const text_;
  std::vector<JsonSpan>& spans_;
  std::uint32_t open_[kMaxJsonDepth] = {};  // the open containers' spans
  std::uint32_t last_[kMaxJsonDepth] = {};  // the last member or element of each
  int depth_ = 0;
  JsonSpan item_;  // the document's has no name and no indentation
  std::uint32_t line_begin_ = 0;
  std::uint32_t line_indent_end_ = 0;
};

// kTree: whether the values are built into the tree; without it every
// value is read into one scratch slot, with the same checks.
template <class Spans, bool kTree = true>
class Parser : public detail::JsonScanner {
 public:
  Parser(const char* begin, const char* end, Spans spans)
      : JsonScanner(begin, end),
        max_values_(MaxJsonValues(static_cast<std::size_t>(end - begin))),
        spans_(std::move(spans)) {}

  detail::Result Run(Json::Value& root, std::size_t* offset) {
    if (Document(root)) return {};
    if (offset != nullptr) *offset = FailureOffset();
    return {0, "parse", FailureText()};
  }

 private:
  struct Frame {
    Json::Value* container;  // null without the tree
    bool object;
  };

  // A member's key and its colon, leaving p_ at the value and `slot` at the
  // member of `object` that the value goes to. A key seen before gets the
  // later value, as in jsoncpp: its slot is emptied here, so that every
  // kind of value (null too) replaces the earlier one.
  bool Key(Json::Value* object, Json::Value*& slot) {
    if (p_ == end_ || *p_ != '"') {
      return Fail("string key expected");
    }
    const char* const key = p_;
    if (!String()) return false;
    spans_.Key(key, p_);
    Blanks();
    if (p_ == end_ || *p_ != ':') {
      return Fail("':' expected");
    }
    ++p_;
    Blanks();
    if constexpr (kTree) {
      slot = object->demand(text_begin_, text_end_);
      if (!slot->isNull()) detail::Place(*slot, Json::Value());
    } else {
      slot = &scratch_;
    }
    return true;
  }

  // Where the next element of the array `array` goes.
  Json::Value* Element(Json::Value* array) {
    if constexpr (kTree) {
      return &array->append(Json::Value());
    } else {
      (void)array;
      return &scratch_;
    }
  }

  // SkipWhitespace, with the run of blanks told to the recorder of spans.
  void Blanks() {
    if constexpr (Spans::kRecords) {
      const char* const from = p_;
      SkipWhitespace();
      spans_.Blanks(from, p_);
    } else {
      SkipWhitespace();
    }
  }

  // The grammar, with an explicit stack of the open containers. `slot` is
  // always where the next value goes.
  bool Document(Json::Value& root) {
    Frame stack[kMaxJsonDepth];
    int depth = 0;
    Json::Value* slot = &root;
    Blanks();
    while (true) {
      // A value is expected here.
      if (p_ == end_) {
        return Fail(depth == 0 && p_ == begin_ ? "empty document" : "value expected");
      }
      if (++values_ > max_values_) {
        return Fail("too many values for the size of the text");
      }
      spans_.Value(p_);
      switch (*p_) {
        case '{':
        case '[': {
          if (depth == kMaxJsonDepth) {
            return Fail("nesting too deep");
          }
          spans_.Open(*p_);
          const bool object = *p_++ == '{';
          Json::Value* container = nullptr;
          if constexpr (kTree) {
            detail::Place(*slot, object ? Json::objectValue : Json::arrayValue);
            container = slot;
          }
          stack[depth++] = {container, object};
          Blanks();
          if (p_ != end_ && *p_ == (object ? '}' : ']')) {
            ++p_;
            spans_.Close(p_);
            --depth;
            break;
          }
          spans_.Item();
          if (object) {
            if (!Key(container, slot)) return false;
          } else {
            slot = Element(container);
          }
          continue;  // the first value of the container
        }
        case '"':
          if (!String()) return false;
          if constexpr (kTree) detail::Place(*slot, Json::Value(text_begin_, text_end_));
          spans_.End(p_);
          break;
        case 't':
          if (!Literal("true", 4)) return false;
          if constexpr (kTree) detail::Place(*slot, true);
          spans_.End(p_);
          break;
        case 'f':
          if (!Literal("false", 5)) return false;
          if constexpr (kTree) detail::Place(*slot, false);
          spans_.End(p_);
          break;
        case 'n':
          if (!Literal("null", 4)) return false;
          spans_.End(p_);
          break;  // the slot is null already (see Key)
        default:
          if (*p_ != '-' && !detail::IsJsonDigit(*p_)) {
            return Fail("value expected");
          }
          if (!Number(*slot)) return false;
          spans_.End(p_);
          break;
      }
      // A value has ended: close containers or move to the next value.
      while (true) {
        Blanks();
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
          spans_.Close(p_);
          --depth;
          continue;
        }
        if (*p_ != ',') {
          return Fail(top.object ? "',' or '}' expected" : "',' or ']' expected");
        }
        ++p_;
        Blanks();
        spans_.Item();
        if (top.object) {
          if (!Key(top.container, slot)) return false;
        } else {
          slot = Element(top.container);
        }
        break;  // the next value
      }
    }
  }

  const std::size_t max_values_;
  std::size_t values_ = 0;
  Spans spans_;
  Json::Value scratch_;  // every value's slot, without the tree
};

}  // namespace

detail::Result detail::ParseJsonText(const std::string& text, Json::Value& out,
                                     std::size_t* offset) {
  Json::Value value;
  Result parsed = Parser<NoSpans>(text.data(), text.data() + text.size(), {}).Run(value, offset);
  if (parsed.ok()) out.swap(value);
  return parsed;
}

detail::Result detail::CheckJsonText(const std::string& text, bool& object) {
  Json::Value scratch;
  Result checked =
      Parser<NoSpans, false>(text.data(), text.data() + text.size(), {}).Run(scratch, nullptr);
  // A text that reads is an object when its first byte past the blanks
  // opens one.
  const std::size_t first = text.find_first_not_of(" \t\n\r");
  object = checked.ok() && first != std::string::npos && text[first] == '{';
  return checked;
}

bool ParseJson(const std::string& text, Json::Value& out, std::string* error) {
  const detail::Result parsed = detail::ParseJsonText(text, out);
  if (!parsed.ok() && error != nullptr) *error = parsed.reason;
  return parsed.ok();
}

detail::Result detail::ParseJsonSpansText(const char* text, std::size_t size, Json::Value* out,
                                          std::vector<JsonSpan>& spans) {
  if (size >= kNoJsonSpan) {
    return {0, "parse", "text of 4 GiB - 1 bytes or more, beyond the offsets of spans"};
  }
  Json::Value value;
  std::vector<JsonSpan> found;
  const char* const end = text + size;
  Result parsed = out != nullptr
                      ? Parser<SpanRecorder>(text, end, {text, found}).Run(value, nullptr)
                      : Parser<SpanRecorder, false>(text, end, {text, found}).Run(value, nullptr);
  if (parsed.ok()) {
    if (out != nullptr) out->swap(value);
    spans.swap(found);
  }
  return parsed;
}

bool ParseJsonSpans(const std::string& text, Json::Value* out, std::vector<JsonSpan>& spans,
                    std::string* error) {
  const detail::Result parsed = detail::ParseJsonSpansText(text.data(), text.size(), out, spans);
  if (!parsed.ok() && error != nullptr) *error = parsed.reason;
  return parsed.ok();
}

}  // namespace vexora
