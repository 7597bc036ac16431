// The value of a JSON text that a test writes out as it means it, read with
// the library's own reader; a text that does not parse fails the test that
// gave it, naming the reason and the text.
#ifndef VEXORA_TESTS_SUPPORT_PARSED_JSON_H_
#define VEXORA_TESTS_SUPPORT_PARSED_JSON_H_

#include <gtest/gtest.h>
#include <json/value.h>

#include <string>

#include "vexora/json_text.h"

namespace vexora {
namespace test {

inline Json::Value ParsedJson(const std::string& text) {
  Json::Value value;
  std::string error;
  EXPECT_TRUE(ParseJson(text, value, &error)) << error << " in: " << text;
  return value;
}

}  // namespace test
}  // namespace vexora

#endif  // VEXORA_TESTS_SUPPORT_PARSED_JSON_H_
