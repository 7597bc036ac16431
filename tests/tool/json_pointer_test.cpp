// KEYs and the JSON Pointer walk of vexora-settings: what a KEY names, and
// finding, making and removing the member at a path.
#include "edits/json_pointer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vexora/json_text.h"
#include "vexora/json_utils.h"

namespace vexora {
namespace tool {
namespace {

TEST(JsonPointer, AKeyIsOneNameOrAPointerOfEscapedSteps) {
  struct Row {
    std::string key;
    std::vector<std::string> path;  // empty: refused
  };
  const std::string deepest(kMaxJsonDepth, '/');
  const Row rows[] = {
      {"plain", {"plain"}},
      {"limits.depth", {"limits.depth"}},  // dots are part of the name
      {"a/b", {"a/b"}},                    // so is a slash after the first character
      {"", {""}},
      {"/limits/depth", {"limits", "depth"}},
      {"/a~1b/~0/~01", {"a/b", "~", "~1"}},  // "~01" is "~" then "1"
      {"/", {""}},
      {"//", {"", ""}},
      {deepest, std::vector<std::string>(kMaxJsonDepth, "")},
      {deepest + "/", {}},  // deeper than a file may nest
      {"/a~", {}},
      {"/a~2", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key.substr(0, 20));
    std::vector<std::string> path;
    std::string error;
    EXPECT_EQ(ParseKey(row.key, path, error), !row.path.empty());
    if (row.path.empty()) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(path, row.path);
    if (row.key[0] == '/') {
      EXPECT_EQ(PointerOf(path), row.key);
    }
  }
}

TEST(JsonPointer, FindsMakesAndRemovesTheMemberAtAPath) {
  Json::Value document;
  ASSERT_TRUE(ParseJson(R"({"a": {"b": 1}, "s": "x", "n": null})", document));
  EXPECT_EQ(MemberAt(document, {}), &document);
  ASSERT_NE(MemberAt(document, {"a", "b"}), nullptr);
  EXPECT_EQ(*MemberAt(document, {"a", "b"}), Json::Value(1));
  EXPECT_EQ(MemberAt(document, {"a", "c"}), nullptr);
  EXPECT_EQ(MemberAt(document, {"s", "x"}), nullptr);  // a string has no members

  std::string where;
  Json::Value* made = MakeMemberAt(document, {"a", "c", "d"}, where);
  ASSERT_NE(made, nullptr);
  *made = 2;
  EXPECT_EQ(JsonToString(document["a"]), R"({"b":1,"c":{"d":2}})");
  // A step into something other than an object is refused, and named.
  const std::pair<std::vector<std::string>, const char*> refused[] = {
      {{"a", "b", "x"}, "/a/b"}, {{"s", "x"}, "/s"}, {{"n", "x"}, "/n"}};
  for (const auto& [path, step] : refused) {
    EXPECT_EQ(MakeMemberAt(document, path, where), nullptr);
    EXPECT_EQ(where, std::string("'") + step + "' is not an object or an array");
  }

  EXPECT_TRUE(RemoveMemberAt(document, {"a", "c", "d"}));
  EXPECT_FALSE(RemoveMemberAt(document, {"a", "c", "d"}));
  EXPECT_FALSE(RemoveMemberAt(document, {"s", "x"}));
  EXPECT_FALSE(RemoveMemberAt(document, {"zz", "x"}));
  EXPECT_FALSE(RemoveMemberAt(document, {}));
  EXPECT_EQ(JsonToString(document), R"({"a":{"b":1,"c":{}},"n":null,"s":"x"})");
}

// The one reading of a step into an array, which the tool's walk and the
// library's GetAt share: digits without a leading zero, however many,
// below the array's size. Sizes beyond what a file can hold show the
// bound on the digits (none) and that a long step cannot wrap around.
TEST(JsonPointer, AnIndexIsAnyRunOfDigitsBelowTheSize) {
  constexpr Json::ArrayIndex kLargest = 0xFFFFFFFF;
  struct Row {
    std::string step;
    Json::ArrayIndex size;
    bool found;
    Json::ArrayIndex index;
  };
  const Row rows[] = {
      {"0", 1, true, 0},
      {"0", 0, false, 0},
      {"1", 1, false, 0},
      {"9", 10, true, 9},
      {"10", 10, false, 0},
      {"123456789", 123456790, true, 123456789},     // nine digits
      {"1234567890", 1234567891, true, 1234567890},  // ten: an index all the same
      {"4294967294", kLargest, true, 4294967294},
      {"4294967295", kLargest, false, 0},
      {"4294967296", kLargest, false, 0},  // past what the type holds
      {"42949672950", kLargest, false, 0},
      {"99999999999999999999999999", kLargest, false, 0},
      {"01", 10, false, 0},
      {"00", 10, false, 0},
      {"", 10, false, 0},
      {"-", 10, false, 0},
      {"+1", 10, false, 0},
      {"1a", 10, false, 0},
      {" 1", 10, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.step + " of " + std::to_string(row.size));
    Json::ArrayIndex index = 7;
    EXPECT_EQ(JsonPointerIndex(row.step.data(), row.step.size(), row.size, index), row.found);
    EXPECT_EQ(index, row.found ? row.index : 7u);
  }
}

}  // namespace
}  // namespace tool
}  // namespace vexora
