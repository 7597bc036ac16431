// The library's JSON writer.
#ifndef VEXORA_SRC_JSON_WRITER_H_
#define VEXORA_SRC_JSON_WRITER_H_

#include <json/value.h>

#include <string>

namespace vexora {
namespace detail {

// The compact text of `value`: no blanks, UTF-8 kept, control characters
// escaped, numbers in the shortest form that reads back to the same value
// (a whole real keeps ".0").
std::string CompactText(const Json::Value& value);

// The indented text of `value` with a final newline: four blanks a level,
// " : " after a member's name, an object or a long array opened on a line of
// its own, an array of under 25 scalars on one line ("[ 1, 2 ]") when that
// line stays under 74 characters. Numbers as in CompactText.
std::string StyledText(const Json::Value& value);

}  // namespace detail
}  // namespace vexora

#endif  // VEXORA_SRC_JSON_WRITER_H_
