// The RFC 6902 patch between two documents: checked operation by
// operation, and by applying it.
#include "edits/json_patch.h"

#include <gtest/gtest.h>

#include <string>

#include "json_patch_apply.h"
#include "parsed_json.h"
#include "vexora/json_text.h"
#include "vexora/json_utils.h"

namespace vexora {
namespace tool {
namespace {

using test::ParsedJson;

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
    const Json::Value before = ParsedJson(row.before);
    const Json::Value after = ParsedJson(row.after);
    const Json::Value patch = JsonPatch(before, after);
    EXPECT_EQ(JsonToString(patch), JsonToString(ParsedJson(row.patch)));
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
