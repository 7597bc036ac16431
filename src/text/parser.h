// The strict JSON reader with its refusal as data, for the file layer, which
// tells a person where in the file the text went wrong.
#ifndef VEXORA_SRC_TEXT_PARSER_H_
#define VEXORA_SRC_TEXT_PARSER_H_

#include <json/value.h>

#include <cstddef>
#include <string>

namespace vexora {
namespace detail {

// Where and why a text is not valid JSON.
struct SyntaxError {
  const char* message = "";  // "',' or '}' expected"
  std::size_t offset = 0;    // of the first byte that cannot be read
};

// ParseJson, with the refusal in `error` when given.
bool ParseJsonText(const std::string& text, Json::Value& out, SyntaxError* error);

}  // namespace detail
}  // namespace vexora

#endif  // VEXORA_SRC_TEXT_PARSER_H_
