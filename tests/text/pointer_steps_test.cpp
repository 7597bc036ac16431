// The one step of a JSON Pointer that the store's GetAt and the tool's KEYs
// share: how a step's escapes decode, and which child of an object or an
// array a decoded step names.
#include <gtest/gtest.h>
#include <json/value.h>

#include <cstddef>
#include <string>
#include <vector>

#include "vexora/json_text.h"
#include "vexora/json_utils.h"

namespace vexora {
namespace {

// Each escape is read once, from the left; a step without '~' is not
// copied. One buffer serves every row, as it serves every step of a walk:
// a decoding replaces what the one before left there.
TEST(PointerSteps, EachEscapeDecodesOnceFromTheLeft) {
  struct Row {
    std::string step;
    bool decodes;
    std::string decoded;
  };
  const Row rows[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"0", true, "0"},
      {"~0", true, "~"},
      {"~1", true, "/"},
      {"~01", true, "~1"},  // not "/": the "~" that "~0" gives starts nothing
      {"~10", true, "/0"},
      {"~00", true, "~0"},
      {"~0~1", true, "~/"},
      {"a~1b~0c", true, "a/b~c"},
      {std::string("a\0~1", 4), true, std::string("a\0/", 3)},  // bytes, not a C string
      {"~", false, ""},
      {"a~", false, ""},
      {"~2", false, ""},
      {"~a", false, ""},
      {"~~0", false, ""},
      {"~1~", false, ""},
  };
  std::string buffer = "left before";
  for (const Row& row : rows) {
    SCOPED_TRACE("step '" + row.step + "'");
    const char* step = row.step.data();
    std::size_t length = row.step.size();
    const std::string before = buffer;
    ASSERT_EQ(JsonPointerDecodeStep(step, length, buffer), row.decodes);
    if (!row.decodes) {
      EXPECT_EQ(step, row.step.data());
      EXPECT_EQ(length, row.step.size());
      continue;
    }
    EXPECT_EQ(std::string(step, length), row.decoded);
    if (row.step.find('~') == std::string::npos) {
      EXPECT_EQ(step, row.step.data());  // in place: nothing copied
      EXPECT_EQ(buffer, before);
    } else {
      EXPECT_EQ(step, buffer.data());
    }
  }
}

// A decoded step names a member of an object by its bytes, whatever they
// are, and an element of an array only by an index without leading zeros
// below the size; a scalar has no children.
TEST(PointerSteps, AStepNamesAMemberOfAnObjectOrAnIndexOfAnArray) {
  Json::Value document;
  ASSERT_TRUE(ParseJson(R"({"object": {"0": "zero", "01": "zero-one", "-": "dash", "": "empty",
                                       "a/b": "slash", "a": "A", "a\u0000b": "A-nul-B"},
                            "array": ["first", "second"], "text": "x", "number": 5,
                            "null": null, "true": true})",
                        document));
  struct Row {
    const char* value;
    std::string step;
    const char* child;  // null: none
  };
  const Row rows[] = {
      {"object", "0", "zero"},     {"object", "01", "zero-one"},  // a name, not an index
      {"object", "-", "dash"},     {"object", "", "empty"},
      {"object", "a/b", "slash"},  {"object", std::string("a\0b", 3), "A-nul-B"},
      {"object", "1", nullptr},    {"object", "A", nullptr},
      {"array", "0", "first"},     {"array", "1", "second"},
      {"array", "01", nullptr},    {"array", "00", nullptr},
      {"array", "2", nullptr},     {"array", "-", nullptr},
      {"array", "", nullptr},      {"array", "+1", nullptr},
      {"array", "first", nullptr}, {"text", "0", nullptr},
      {"text", "", nullptr},       {"number", "0", nullptr},
      {"null", "", nullptr},       {"null", "0", nullptr},
      {"true", "0", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.value) + " / '" + row.step + "'");
    const Json::Value& value = document[row.value];
    const Json::Value* child = JsonPointerChild(value, row.step.data(), row.step.size());
    if (row.child == nullptr) {
      EXPECT_EQ(child, nullptr);
    } else {
      ASSERT_NE(child, nullptr);
      EXPECT_EQ(*child, Json::Value(row.child));
    }
    // The same child for a value that may be changed, not a copy of it.
    Json::Value& changeable = document[row.value];
    EXPECT_EQ(JsonPointerChild(changeable, row.step.data(), row.step.size()), child);
  }
  *JsonPointerChild(document["array"], "1", 1) = "changed";
  EXPECT_EQ(JsonToString(document["array"]), R"(["first","changed"])");
}

// A pointer splits at each "/" into its steps, each decoded; a bad escape
// ends the walk, with the steps before it given.
TEST(PointerSteps, APointerSplitsAtEachSlashIntoDecodedSteps) {
  struct Row {
    std::string pointer;
    std::vector<std::string> steps;
    bool bad;
  };
  const Row rows[] = {
      {"/", {""}, false},
      {"//", {"", ""}, false},
      {"/a/", {"a", ""}, false},
      {"/a~1b/c~0", {"a/b", "c~"}, false},
      {"/~01/~10", {"~1", "/0"}, false},
      {std::string("/a\0b/c", 6), {std::string("a\0b", 3), "c"}, false},
      {"/~", {}, true},
      {"/a/~2/b", {"a"}, true},
      {"/a/b~", {"a"}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pointer);
    JsonPointerSteps walk(row.pointer);
    std::vector<std::string> steps;
    const char* step = nullptr;
    std::size_t length = 0;
    while (walk.Next(step, length)) steps.emplace_back(step, length);
    EXPECT_EQ(steps, row.steps);
    EXPECT_EQ(walk.bad(), row.bad);
    EXPECT_FALSE(walk.Next(step, length)) << "a walk that ended goes on";
  }
}

}  // namespace
}  // namespace vexora
