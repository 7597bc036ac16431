// JSON values compared as JSON values, and the RFC 6902 patch between two
// documents: checked operation by operation, and by applying it.
#include "json_patch.h"

#include <gtest/gtest.h>

#include <string>

#include "json_patch_apply.h"
#include "vexora/json_text.h"

namespace vexora {
namespace tool {
namespace {

Json::Value Parsed(const std::string& text) {
  Json::Value value;
  std::string error;
  EXPECT_TRUE(ParseJson(text, value, &error)) << error << " in " << text;
  return value;
}

TEST(JsonValuesEqual, ComparesNumbersByValueAndEverythingElseByKindAndContent) {
  struct Row {
    const char* a;
    const char* b;
    bool equal;
  };
  const Row rows[] = {
      {"1", "1.0", true},  // jsoncpp: an integer is not a real
      {"1", "1e0", true},
      {"-3", "-3.0", true},
      {"0", "-0.0", true},
      {"1", "1.5", false},
      {"1", "2", false},
      {"18446744073709551615", "18446744073709551615", true},   // unsigned, beyond int64
      {"9223372036854775807", "9223372036854775807.0", false},  // the real is 2^63
      {"9223372036854775808", "9223372036854775808.0", true},   // unsigned 2^63 and the real 2^63
      {"-9223372036854775808", "-9223372036854775808.0", true},
      {"18446744073709551615", "18446744073709551616.0", false},
      {"9007199254740993", "9007199254740992.0", false},  // no rounding of the integer
      {"5", "18446744073709551615", false},
      {"-1", "18446744073709551615", false},
      {"1e300", "1e300", true},
      {"true", "1", false},
      {"false", "null", false},
      {"0", "null", false},
      {"\"1\"", "1", false},
      {"\"a\\u0000b\"", "\"a\\u0000b\"", true},
      {"\"a\\u0000b\"", "\"a\\u0000c\"", false},
      {"\"\"", "\"\\u0000\"", false},
      {"[1, 2]", "[1.0, 2e0]", true},
      {"[1, 2]", "[2, 1]", false},
      {"[1]", "[1, 1]", false},
      {"{\"a\": 1, \"b\": [true]}", "{\"b\": [true], \"a\": 1.0}", true},
      {"{\"a\": 1}", "{\"a\": 1, \"b\": null}", false},
      {"{\"a\": 1}", "{\"b\": 1}", false},
      {"{\"a\": {\"x\": 1}}", "{\"a\": {\"x\": 1.5}}", false},
      {"{}", "[]", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " and " + row.b);
    EXPECT_EQ(JsonValuesEqual(Parsed(row.a), Parsed(row.b)), row.equal);
    EXPECT_EQ(JsonValuesEqual(Parsed(row.b), Parsed(row.a)), row.equal);
    EXPECT_TRUE(JsonValuesEqual(Parsed(row.a), Parsed(row.a)));
  }
}

TEST(JsonPatch, TurnsBeforeIntoAfterOnlyWhereAValueDiffers) {
  struct Row {
    const char* before;
    const char* after;
    const char* patch;
  };
  const Row rows[] = {
      {"{}", "{}", "[]"},
      {R"({"a": 1, "b": [1, 2]})", R"({"b": [1.0, 2], "a": 1.0})", "[]"},
      {"{}", R"({"a": {"b": 1}})", R"([{"op": "add", "path": "/a", "value": {"b": 1}}])"},
      {R"({"a": 1, "b": 2})", R"({"b": 2})", R"([{"op": "remove", "path": "/a"}])"},
      {R"({"a": 1})", R"({"a": "1"})", R"([{"op": "replace", "path": "/a", "value": "1"}])"},
      // Objects are compared member by member, at any depth.
      {R"({"a": {"x": 1, "y": {"z": 1}}, "k": 0})",
       R"({"a": {"x": 1, "y": {"z": 2, "w": null}}, "k": 0})",
       R"([{"op": "replace", "path": "/a/y/z", "value": 2},
           {"op": "add", "path": "/a/y/w", "value": null}])"},
      // An object that becomes something else, and back.
      {R"({"a": {"x": 1}})", R"({"a": [1]})", R"([{"op": "replace", "path": "/a", "value": [1]}])"},
      {R"({"a": 5})", R"({"a": {"x": 1}})",
       R"([{"op": "replace", "path": "/a", "value": {"x": 1}}])"},
      // An array that differs is replaced whole.
      {R"({"l": [1, 2]})", R"({"l": [1, 2, 3]})",
       R"([{"op": "replace", "path": "/l", "value": [1, 2, 3]}])"},
      // "~" and "/" in names are escaped; an empty name is a step too.
      {R"({"a/b": 1, "c~d": {"~/": 1}, "": 1})", R"({"c~d": {"~/": 2}, "": 2})",
       R"([{"op": "replace", "path": "/", "value": 2},
           {"op": "remove", "path": "/a~1b"},
           {"op": "replace", "path": "/c~0d/~0~1", "value": 2}])"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.before) + " to " + row.after);
    const Json::Value before = Parsed(row.before);
    const Json::Value after = Parsed(row.after);
    const Json::Value patch = JsonPatch(before, after);
    EXPECT_EQ(JsonToString(patch), JsonToString(Parsed(row.patch)));
    Json::Value patched = before;
    std::string why;
    EXPECT_TRUE(test::ApplyJsonPatch(patch, patched, why)) << why;
    EXPECT_TRUE(JsonValuesEqual(patched, after)) << JsonToString(patched);
  }
}

// Member names are bytes: one with a NUL inside is its own member.
TEST(JsonPatch, NamesWithANulByteAreNamesOfTheirOwn) {
  Json::Value before(Json::objectValue);
  const std::string name("a\0b", 3);
  before[name] = 1;
  before["a"] = 1;
  Json::Value after = before;
  after[name] = 2;
  const Json::Value patch = JsonPatch(before, after);
  ASSERT_EQ(patch.size(), 1u);
  EXPECT_EQ(patch[0]["path"].asString(), "/" + name);
  EXPECT_FALSE(JsonValuesEqual(before, after));
}

}  // namespace
}  // namespace tool
}  // namespace vexora
