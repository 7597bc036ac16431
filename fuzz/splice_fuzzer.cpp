// The splice of a change into a settings file's text (tools/edits/splice.h),
// and the spans it edits at (ParseJsonSpans): the input holds the file's
// text and a change, split at the first NUL. Whatever the text, the spans'
// reader must agree with ParseJson, and its spans must be values of the
// text. The text must parse as an object for the splice to count. The change is a change
// set merged as `apply` merges it when it parses as a JSON object, else a
// list of edits of two bytes each (below). Whatever the splice returns must
// parse back to the changed document, or the splice must have declined; a
// change that changes nothing must leave the text as it is.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "edits/splice.h"
#include "fuzz_support.h"
#include "vexora/json_text.h"
#include "vexora/json_utils.h"

using vexora::fuzz::Fail;

namespace {

// The values the edits set: the kinds, the spellings a splice must not
// confuse, and characters that end strings and containers.
const std::vector<Json::Value>& Values() {
  static const std::vector<Json::Value> values = [] {
    std::vector<Json::Value> parsed;
    for (const char* text : {"0", "-0", "1.0", "true", "null", R"("}\",")", "[]", "{}",
                             R"([1,{"a":[]}])", R"({"x":{"y":1},"z":"\n"})"}) {
      Json::Value value;
      vexora::ParseJson(text, value);
      parsed.push_back(value);
    }
    return parsed;
  }();
  return values;
}

// Each pair of bytes is an operation and its argument, on the object being
// edited (first the document): set a member that is there, remove one, add
// one named by the argument byte, step into a member that is an object, or
// go back to the document. At most 64 of them.
void ApplyEdits(Json::Value& document, const std::uint8_t* bytes, std::size_t size) {
  Json::Value* object = &document;
  for (std::size_t i = 0; i + 1 < size && i < 128; i += 2) {
    const std::uint8_t argument = bytes[i + 1];
    const Json::Value& value = Values()[argument % Values().size()];
    const std::vector<std::string> names = object->getMemberNames();
    const std::string name = names.empty() ? std::string(1, static_cast<char>(argument))
                                           : names[argument % names.size()];
    switch (bytes[i] % 5) {
      case 0:
        (*object)[name] = value;
        break;
      case 1:
        object->removeMember(name);
        break;
      case 2:
        (*object)[std::string(1, static_cast<char>(argument))] = value;
        break;
      case 3:
        if (object->isMember(name) && (*object)[name].isObject()) object = &(*object)[name];
        break;
      default:
        object = &document;
        break;
    }
  }
}

// ParseJsonSpans on `text`: the verdict, the reason and the document of
// ParseJson, and spans in the order of the text, each the bytes of a value
// of its kind (a scalar's read back alone), a member's with its quoted name.
void CheckSpans(const std::string& text) {
  Json::Value strict;
  std::string strict_error;
  const bool parses = vexora::ParseJson(text, strict, &strict_error);
  Json::Value document;
  std::vector<vexora::JsonSpan> spans;
  std::string error;
  if (vexora::ParseJsonSpans(text, &document, spans, &error) != parses) {
    Fail("ParseJsonSpans and ParseJson disagree on the text");
  }
  if (!parses) {
    if (error != strict_error) Fail("ParseJsonSpans refuses the text for another reason");
    return;
  }
  if (!(document == strict)) Fail("ParseJsonSpans reads another document");
  // Without the document: the same spans, each field.
  std::vector<vexora::JsonSpan> alone;
  if (!vexora::ParseJsonSpans(text, nullptr, alone) || alone.size() != spans.size()) {
    Fail("ParseJsonSpans without the document reads the text otherwise");
  }
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const vexora::JsonSpan& a = alone[i];
    const vexora::JsonSpan& b = spans[i];
    if (a.key_begin != b.key_begin || a.key_end != b.key_end || a.begin != b.begin ||
        a.end != b.end || a.indent_begin != b.indent_begin || a.indent_end != b.indent_end ||
        a.next != b.next || a.count != b.count || a.kind != b.kind || a.lines != b.lines) {
      Fail("ParseJsonSpans without the document gives other spans");
    }
  }
  std::uint32_t previous = 0;
  for (const vexora::JsonSpan& span : spans) {
    if (span.begin < previous || span.begin >= span.end || span.end > text.size()) {
      Fail("a span out of the order of the text");
    }
    previous = span.begin;
    const char first = text[span.begin];
    const char last = text[span.end - 1];
    if (span.kind != 0) {
      if (first != span.kind || last != (span.kind == '{' ? '}' : ']')) {
        Fail("a container's span is not its brackets");
      }
    } else {
      Json::Value scalar;
      if (!vexora::ParseJson(text.substr(span.begin, span.end - span.begin), scalar) ||
          scalar.isObject() || scalar.isArray()) {
        Fail("a scalar's span is not a scalar");
      }
    }
    if (span.key_end != 0 && (span.key_end < span.key_begin + 2 || span.key_end > span.begin ||
                              text[span.key_begin] != '"' || text[span.key_end - 1] != '"')) {
      Fail("a member's name span is not its quoted name");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const void* nul = std::memchr(text, '\0', size);
  if (nul == nullptr) return 0;
  const std::size_t split = static_cast<std::size_t>(static_cast<const char*>(nul) - text);
  const std::string file(text, split);
  CheckSpans(file);
  Json::Value before;
  if (!vexora::ParseJson(file, before) || !before.isObject()) return 0;
  Json::Value after = before;
  Json::Value changes;
  if (vexora::ParseJson(std::string(text + split + 1, size - split - 1), changes) &&
      changes.isObject()) {
    vexora::JsonApplyChanges(after, changes);
  } else {
    ApplyEdits(after, data + split + 1, size - split - 1);
  }

  std::string out = "untouched";
  if (!vexora::tool::SpliceJsonText(file, before, after, out)) {
    if (out != "untouched") Fail("a splice that declined changed its output");
    if (vexora::JsonValuesEqual(before, after)) Fail("a splice of no change declined");
    return 0;
  }
  Json::Value reread;
  std::string error;
  if (!vexora::ParseJson(out, reread, &error)) Fail("the spliced text does not parse: " + error);
  if (!vexora::JsonValuesEqual(reread, after)) Fail("the spliced text is not the change");
  if (vexora::JsonValuesEqual(before, after) && out != file) {
    Fail("a splice of no change changed the text");
  }
  return 0;
}
