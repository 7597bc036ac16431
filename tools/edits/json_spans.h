// The byte spans of the values of a JSON text, for a writer that edits the
// text itself (splice.h): where each value and each member's name stands,
// how its line is indented and what its container holds.
#ifndef VEXORA_TOOLS_EDITS_JSON_SPANS_H_
#define VEXORA_TOOLS_EDITS_JSON_SPANS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vexora {
namespace tool {

constexpr std::uint32_t kNoSpan = 0xFFFFFFFF;

// One value of the text, by byte offsets.
struct JsonSpan {
  std::uint32_t key_begin = 0;  // a member's name, quotes included
  std::uint32_t key_end = 0;
  std::uint32_t begin = 0;  // the value
  std::uint32_t end = 0;
  std::uint32_t indent_begin = 0;  // the blanks that start the line of the
  std::uint32_t indent_end = 0;    // member's name, or of the element
  std::uint32_t next = kNoSpan;    // the next member or element
  std::uint32_t count = 0;         // members or elements of a container
  char kind = 0;                   // '{', '[', or 0 for a scalar
  bool lines = false;              // a line end directly inside the container
};

// The spans of every value of `text`, in the order of the text (a
// container before its members, which follow it), into `spans`: the first
// member or element of a container is the span after it, the others are
// linked by `next`. Numbers and literals are taken as runs of the bytes
// they are made of, not checked: the text is one that parsed, and a
// writer checks what it makes of it. False for a text that is no JSON
// value, nests deeper than kMaxJsonDepth or is 4 GiB or larger.
bool ScanJsonSpans(const std::string& text, std::vector<JsonSpan>& spans);

// The name of `member`, a span of `text` that is a member of an object,
// with its escapes decoded; false when it is no JSON string.
bool MemberName(const std::string& text, const JsonSpan& member, std::string& name);

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_EDITS_JSON_SPANS_H_
