// The library's JSON writer.
#ifndef VEXORA_SRC_TEXT_WRITER_H_
#define VEXORA_SRC_TEXT_WRITER_H_

#include <json/value.h>

#include <string>

#include "base/result.h"

namespace vexora {
namespace detail {

// The compact text of `value`: no blanks, string bytes of 0x80 and above
// kept as they are, control characters escaped, numbers in the shortest
// form that reads back to the same value (a whole real keeps ".0").
std::string CompactText(const Json::Value& value);

// The indented text of `value` with a final newline: four blanks a level,
// " : " after a member's name, an object or a long array opened on a line of
// its own, an array of under 25 scalars on one line ("[ 1, 2 ]") when that
// line stays under 74 characters. Numbers as in CompactText.
std::string StyledText(const Json::Value& value);

// StyledText into `out`, checking on the way that the text reads back as
// the same document: a failure of operation "render", with the reason in
// words and the errno of the first thing that keeps it from doing so (see
// WriteJsonFile): ERANGE, EDOM, EOVERFLOW for nesting deeper than
// kMaxJsonDepth, EFBIG once the text passes kMaxJsonFileSize (the walk
// stops there, so `out` never grows much past that). `values` receives the
// number of values counted as the reader counts them: the caller compares
// it with MaxJsonValues of the text's size.
Result StyledTextForFile(const Json::Value& value, std::string& out, std::size_t& values);

// The text a JSON file is written with for `value`, in `text`; or, when
// it would not read back (see WriteJsonFile), a failure of operation
// "render" with the errno of why and the reason in words.
Result RenderForFile(const Json::Value& value, std::string& text);

}  // namespace detail
}  // namespace vexora

#endif  // VEXORA_SRC_TEXT_WRITER_H_
