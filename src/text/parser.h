// The strict JSON reader with its refusal as data, for the file layer, which
// tells a person where in the file the text went wrong.
#ifndef VEXORA_SRC_TEXT_PARSER_H_
#define VEXORA_SRC_TEXT_PARSER_H_

#include <json/value.h>

#include <cstddef>
#include <string>
#include <vector>

#include "base/result.h"
#include "vexora/json_text.h"

namespace vexora {
namespace detail {

// ParseJson: on success the document into `out`; otherwise a failure of
// operation "parse" whose reason is "MESSAGE at offset N" ("',' or '}'
// expected at offset 17"), with N, the offset of the first byte that
// cannot be read, also in `offset` when given, and `out` unchanged.
Result ParseJsonText(const std::string& text, Json::Value& out, std::size_t* offset = nullptr);

// ParseJsonText's checks of `text`, its bounds included, without building
// the document; `object` receives whether the text is a JSON object.
Result CheckJsonText(const std::string& text, bool& object);

// ParseJsonSpans on the `size` bytes at `text`: a text of 4 GiB - 1 bytes or more is
// refused before any of its bytes is read.
Result ParseJsonSpansText(const char* text, std::size_t size, Json::Value* out,
                          std::vector<JsonSpan>& spans);

}  // namespace detail
}  // namespace vexora

#endif  // VEXORA_SRC_TEXT_PARSER_H_
