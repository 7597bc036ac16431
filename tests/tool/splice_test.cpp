// A change written into the file's own text: the exact text for each kind
// of change and layout, the cases that must fall back to a rewrite, and
// random changes of every object file of tests/data, whose untouched
// members must keep their bytes.
#include "edits/splice.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "edits/json_pointer.h"
#include "parsed_json.h"
#include "temp_dir.h"
#include "vexora/json_text.h"
#include "vexora/json_utils.h"

namespace vexora {
namespace tool {
namespace {

using test::ParsedJson;

// A change as the commands make them: a change set merged as `apply` does
// (null removes), or, with `pointer`, `set POINTER VALUE`.
struct Change {
  // Exactly one form is filled in. One string in the braces sets merge alone; the pointer form is
  // written as nullptr, pointer, value. Changed chooses by whether pointer is null, so merge must
  // be set whenever pointer is not.
  const char* merge = nullptr;
  const char* pointer = nullptr;
  const char* value = nullptr;
};

Json::Value Changed(const Json::Value& before, const Change& change) {
  Json::Value after = before;
  if (change.pointer == nullptr) {
    JsonApplyChanges(after, ParsedJson(change.merge));
    return after;
  }
  std::vector<std::string> path;
  std::string problem;
  EXPECT_TRUE(ParseKey(change.pointer, path, problem)) << problem;
  Json::Value* slot = MakeMemberAt(after, path, problem);
  EXPECT_NE(slot, nullptr) << problem;
  if (slot != nullptr) *slot = ParsedJson(change.value);
  return after;
}

// One case: text is parsed for the value before, change gives the value after, and expected is the
// whole resulting text, compared byte for byte.
struct Row {
  const char* what;
  std::string text;
  Change change;
  std::string expected;
};

TEST(SpliceJsonText, ReplacesOnlyTheBytesOfWhatChanges) {
  const std::string library = "{\n    \"a\" : 1,\n    \"b\" : true,\n    \"c\" : \"x\"\n}\n";
  const std::string two =
      "{\n  \"limits\": {\n    \"depth\": 3,\n    \"x\": 1.50\n  },\n  \"z\": -0\n}";
  const std::string numbers =
      "{\"big\": 123456789012345678901234567890, \"z\": -0, \"f\": 1.50, \"e\": 1e2, \"s\": 1}";
  const std::string crlf = "{\r\n    \"a\" : 1,\r\n    \"b\" : 2\r\n}\r\n";
  const std::string tabs = "{\n\t\"a\":\t1,\n\t\"b\":\t2\n}";
  const Row rows[] = {
      {"a scalar, pretty",
       library,
       {R"({"b": false})"},
       "{\n    \"a\" : 1,\n    \"b\" : false,\n    \"c\" : \"x\"\n}\n"},
      {"nested",
       two,
       {R"({"limits": {"depth": 4}})"},
       "{\n  \"limits\": {\n    \"depth\": 4,\n    \"x\": 1.50\n  },\n  \"z\": -0\n}"},
      {"remove first, compact", R"({"a":1,"b":2,"c":3})", {R"({"a": null})"}, R"({"b":2,"c":3})"},
      {"remove middle, compact", R"({"a":1,"b":2,"c":3})", {R"({"b": null})"}, R"({"a":1,"c":3})"},
      {"remove last, compact", R"({"a":1,"b":2,"c":3})", {R"({"c": null})"}, R"({"a":1,"b":2})"},
      {"remove only, compact", R"({"a":1})", {R"({"a": null})"}, "{}"},
      {"remove two first", R"({"a":1, "b":2, "c":3})", {R"({"a": null, "b": null})"}, R"({"c":3})"},
      {"remove two last", R"({"a":1, "b":2, "c":3})", {R"({"b": null, "c": null})"}, R"({"a":1})"},
      {"remove around", R"({"a":1, "b":2, "c":3})", {R"({"a": null, "c": null})"}, R"({"b":2})"},
      {"remove first, pretty",
       library,
       {R"({"a": null})"},
       "{\n    \"b\" : true,\n    \"c\" : \"x\"\n}\n"},
      {"remove middle, pretty",
       library,
       {R"({"b": null})"},
       "{\n    \"a\" : 1,\n    \"c\" : \"x\"\n}\n"},
      {"remove last, pretty",
       library,
       {R"({"c": null})"},
       "{\n    \"a\" : 1,\n    \"b\" : true\n}\n"},
      {"remove only, pretty", "{\n    \"a\" : 1\n}\n", {R"({"a": null})"}, "{}\n"},
      {"remove a member on lines",
       "{\n    \"a\" : \n    {\n        \"x\" : 1\n    },\n    \"b\" : 2\n}\n",
       {R"({"a": null})"},
       "{\n    \"b\" : 2\n}\n"},
      {"add, pretty",
       library,
       {R"({"d": [1, 2]})"},
       "{\n    \"a\" : 1,\n    \"b\" : true,\n    \"c\" : \"x\",\n    \"d\" : [ 1, 2 ]\n}\n"},
      {"add an object, pretty",
       "{\n    \"a\" : 1\n}\n",
       {R"({"o": {"x": 1}})"},
       "{\n    \"a\" : 1,\n    \"o\" : \n    {\n        \"x\" : 1\n    }\n}\n"},
      {"add, compact",
       R"({"a":1})",
       {R"({"b": "x", "c": {"d": [1]}})"},
       R"({"a":1,"b":"x","c":{"d":[1]}})"},
      {"add, spaced on one line", R"({ "a": 1 })", {R"({"b": 2})"}, R"({ "a": 1, "b": 2 })"},
      {"add after the last kept",
       R"({"a":1,"b":2})",
       {R"({"b": null, "c": 3})"},
       R"({"a":1,"c":3})"},
      {"add to an empty file", "{}\n", {R"({"a": 1})"}, "{\n    \"a\" : 1\n}\n"},
      {"add to an empty object",
       "{\n    \"e\" : {}\n}\n",
       {R"({"e": {"x": 1}})"},
       "{\n    \"e\" : \n    {\n        \"x\" : 1\n    }\n}\n"},
      {"add to an empty object, compact",
       R"({"e":{}})",
       {R"({"e": {"x": 1}})"},
       R"({"e":{"x":1}})"},
      {"add nested",
       two,
       {R"({"limits": {"paths": ["/v"]}})"},
       "{\n  \"limits\": {\n    \"depth\": 3,\n    \"x\": 1.50,\n    \"paths\": [ \"/v\" ]\n  },\n "
       " \"z\": -0\n}"},
      {"CRLF",
       crlf,
       {R"({"a": null, "c": {"x": 1}})"},
       "{\r\n    \"b\" : 2,\r\n    \"c\" : \r\n    {\r\n        \"x\" : 1\r\n    }\r\n}\r\n"},
      {"numbers kept",
       numbers,
       {R"({"s": 2})"},
       "{\"big\": 123456789012345678901234567890, \"z\": -0, \"f\": 1.50, \"e\": 1e2, \"s\": 2}"},
      {"equal as JSON", numbers, {R"({"s": 1.0, "f": 1.5, "e": 100, "z": 0})"}, numbers},
      {"escapes and braces in strings",
       R"({"s": "}\"{,", "k\"}": 1, "t": "x"})",
       {R"({"k\"}": null, "t": "}"})"},
       R"({"s": "}\"{,", "t": "}"})"},
      {"tabs", tabs, {R"({"c": 3})"}, "{\n\t\"a\":\t1,\n\t\"b\":\t2,\n\t\"c\":\t3\n}"},
      {"scalar to object",
       library,
       {R"({"a": {"x": 1}})"},
       "{\n    \"a\" : \n    {\n        \"x\" : 1\n    },\n    \"b\" : true,\n    \"c\" : "
       "\"x\"\n}\n"},
      {"object to scalar",
       "{\n    \"a\" : \n    {\n        \"x\" : 1\n    }\n}\n",
       {R"({"a": 5})"},
       "{\n    \"a\" : 5\n}\n"},
      {"scalar to object, on one line",
       R"({"a": 1, "b": 2})",
       {R"({"a": {"x": [1]}})"},
       R"({"a": {"x":[1]}, "b": 2})"},
      {"an element", R"({"l": [1.50, 2, 3]})", {nullptr, "/l/1", "5"}, R"({"l": [1.50, 5, 3]})"},
      {"an element on lines",
       "{\n  \"l\": [\n    1.50,\n    2\n  ]\n}",
       {nullptr, "/l/1", "{\"x\": 1}"},
       "{\n  \"l\": [\n    1.50,\n    {\n        \"x\" : 1\n    }\n  ]\n}"},
      {"an array that grows", R"({"l": [1.50, 2]})", {nullptr, "/l/-", "3"}, R"({"l": [1.5,2,3]})"},
      {"a name held twice elsewhere",
       R"({"o": {"a": 1, "a": 2}, "b": 3})",
       {R"({"b": 4})"},
       R"({"o": {"a": 1, "a": 2}, "b": 4})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Json::Value before = ParsedJson(row.text);
    const Json::Value after = Changed(before, row.change);
    std::string out;
    if (!SpliceJsonText(row.text, before, after, out)) {
      ADD_FAILURE() << "declined";
      continue;
    }
    EXPECT_EQ(out, row.expected);
    EXPECT_TRUE(JsonValuesEqual(ParsedJson(out), after));
  }
}

// Where a splice cannot be trusted, the caller rewrites the document.
TEST(SpliceJsonText, DeclinesWhatItCannotSpliceSafely) {
  struct Refusal {
    const char* what;
    std::string text;
    std::string before;  // what the caller claims the text holds
    std::string after;   // "": a new value nested too deep
  };
  const Refusal refusals[] = {
      {"another shape than the text", R"({"a":1})", R"({"a":[1]})", R"({"a":[2]})"},
      {"another member than the text", R"({"a":1})", R"({"b":1})", R"({"b":2})"},
      {"a value that is not the text's", R"({"a":1,"b":2})", R"({"a":5,"b":2})",
       R"({"a":5,"b":3})"},
      {"not an object", "[1]", "{}", R"({"a":1})"},
      {"cut short", R"({"a":1,"b":)", R"({"a":1})", R"({"a":2})"},
      {"cut in a string", R"({"a":"x\)", R"({"a":"x"})", R"({"a":2})"},
      {"trailing bytes", R"({"a":1} x)", R"({"a":1})", R"({"a":2})"},
      {"a new value too deep", R"({"a":1})", R"({"a":1})", ""},
  };
  // One array more than a file may nest, with the document around it.
  Json::Value deep(Json::arrayValue);
  for (int level = 1; level < kMaxJsonDepth; ++level) {
    Json::Value outer(Json::arrayValue);
    outer.append(std::move(deep));
    deep = std::move(outer);
  }
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    Json::Value after;
    if (refusal.after.empty()) {
      after["a"] = deep;
    } else {
      after = ParsedJson(refusal.after);
    }
    std::string out = "untouched";
    EXPECT_FALSE(SpliceJsonText(refusal.text, ParsedJson(refusal.before), after, out));
    EXPECT_EQ(out, "untouched");
  }
}

// A name held twice: the others stay as they are while its value stays, so
// that a change elsewhere touches no byte of theirs; where its value
// changes, they go and the last one takes the change.
TEST(SpliceJsonText, ANameHeldTwiceStaysUntilItsValueChanges) {
  struct Row {
    const char* what;
    const char* text;
    const char* after;  // the document after the change
    const char* expected;
  };
  const Row rows[] = {
      {"another member added", R"({"a":1,"a":2})", R"({"a":2,"b":2})", R"({"a":1,"a":2,"b":2})"},
      {"another member changed", R"({"a":1,"b":0,"a":2})", R"({"a":2,"b":3})",
       R"({"a":1,"b":3,"a":2})"},
      {"the name's value changed", R"({"a":1,"b":0,"a":2})", R"({"a":5,"b":0})",
       R"({"b":0,"a":5})"},
      {"the name removed", R"({"a":1,"b":0,"a":2})", R"({"b":0})", R"({"b":0})"},
      {"nested", R"({"o":{"x":1,"x":2},"p":1})", R"({"o":{"x":2},"p":2})",
       R"({"o":{"x":1,"x":2},"p":2})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Json::Value before;
    ASSERT_TRUE(ParseJson(row.text, before));
    std::string out;
    ASSERT_TRUE(SpliceJsonText(row.text, before, ParsedJson(row.after), out));
    EXPECT_EQ(out, row.expected);
  }
}

// The indentation a splice copies to each new line is counted before it is
// copied: where the result would pass the size a file may have, the splice
// declines (the caller writes the document in the library's layout) and
// builds nothing of that size.
TEST(SpliceJsonText, DeclinesWhereCopiedIndentationWouldPassTheSizeLimit) {
  const std::string text = "{\n" + std::string(8 << 20, ' ') + "\"a\": 1\n}";
  const Json::Value before = ParsedJson(text);
  Json::Value after = before;
  after["b"] = ParsedJson(R"({"x":1,"y":2,"z":3,"w":4})");
  std::string out = "untouched";
  EXPECT_FALSE(SpliceJsonText(text, before, after, out));
  EXPECT_EQ(out, "untouched");
  // The same change beside a small indentation is spliced.
  const std::string small = "{\n  \"a\": 1\n}";
  Json::Value small_after = ParsedJson(small);
  small_after["b"] = after["b"];
  EXPECT_TRUE(SpliceJsonText(small, ParsedJson(small), small_after, out));
  EXPECT_EQ(ParsedJson(out), small_after);
}

// The top-level members of an object text in their order, each as its name
// and its bytes from the name's quote to the value's end: found by counting
// brackets, independently of the splice's own scanner.
std::vector<std::pair<std::string, std::string>> TopLevelMembers(const std::string& t) {
  std::vector<std::pair<std::string, std::string>> members;
  int depth = 0;
  bool open_member = false;
  std::size_t start = 0;
  std::string name;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"') {
      std::size_t end = i + 1;
      while (t[end] != '"') end += t[end] == '\\' ? 2 : 1;
      if (depth == 1 && !open_member) {
        name = ParsedJson(t.substr(i, end + 1 - i)).asString();
        start = i;
        open_member = true;
      }
      i = end;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == ',' && depth == 1) || ((c == '}' || c == ']') && depth-- == 1)) {
      if (!open_member) continue;
      std::size_t end = i;
      while (t[end - 1] == ' ' || t[end - 1] == '\t' || t[end - 1] == '\n' || t[end - 1] == '\r') {
        --end;
      }
      members.emplace_back(name, t.substr(start, end - start));
      open_member = false;
    }
  }
  return members;
}

// Random changes (seeded: the same every run) of every object file of
// tests/data, in its own layout and in the library's, compact and with
// CRLF: each splices, reads back as the change, and leaves the members it
// does not touch byte for byte where they were.
TEST(SpliceJsonText, RandomChangesOfTheDataFilesKeepWhatTheyDoNotTouch) {
  const char* const values[] = {"0",
                                "-0",
                                "1.0",
                                "true",
                                "null",
                                "\"x}{\\\"\"",
                                "[]",
                                "{}",
                                "[1,[2,{\"a\":null}]]",
                                "{\"n\":{\"m\":[1,2]},\"s\":\"\\u00e9\"}",
                                "123456789012345678901234567890"};
  const char* const names[] = {"new", "a\"b", "}", "", "\xc3\xbc", "enable_x"};
  // Names held twice: the text says two things, so a change is a rewrite.
  const std::set<std::string> repeated = {"y_object_duplicated_key.json",
                                          "y_object_duplicated_key_and_value.json"};
  std::mt19937 random(20240611);
  const auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  std::size_t files = 0;
  for (const char* folder : {"JSONTestSuite", "regressions"}) {
    for (const std::string& file : test::TempDir::NamesIn(test::DataPath(folder))) {
      const std::string original = test::ReadFile(test::DataPath(std::string(folder) + "/" + file));
      Json::Value document;
      if (!ParseJson(original, document) || !document.isObject()) continue;
      ++files;
      std::string crlf;
      for (const char c : JsonToStyledString(document))
        crlf += c == '\n' ? "\r\n" : std::string(1, c);
      for (const std::string& text :
           {original, JsonToStyledString(document), crlf, JsonToString(document)}) {
        for (int trial = 0; trial < 20; ++trial) {
          SCOPED_TRACE(file + ", trial " + std::to_string(trial) + ": " + text);
          const Json::Value before = ParsedJson(text);
          Json::Value after = before;
          std::set<std::string> touched;
          for (std::size_t n = 1 + pick(3); n > 0; --n) {
            const std::vector<std::string> members = after.getMemberNames();
            const Json::Value value = ParsedJson(values[pick(std::size(values))]);
            const std::size_t op = members.empty() ? 2 : pick(5);
            const std::string member = members.empty() ? "" : members[pick(members.size())];
            if (op == 0) {
              after[member] = value;
            } else if (op == 1) {
              after.removeMember(member);
            } else if (op == 2) {
              const std::string name = names[pick(std::size(names))] + std::to_string(trial);
              after[name] = value;
              touched.insert(name);
              continue;
            } else if (op == 3 && after[member].isObject()) {
              after[member][names[pick(std::size(names))]] = value;
            } else {
              // Equal as JSON: the member stays as it is spelled.
              if (after[member].isInt64()) after[member] = after[member].asDouble();
              continue;
            }
            touched.insert(member);
          }
          std::string out;
          const bool spliced = SpliceJsonText(text, before, after, out);
          if (repeated.count(file) != 0 && text == original) {
            if (spliced) {
              EXPECT_TRUE(JsonValuesEqual(ParsedJson(out), after));
            }
            continue;
          }
          ASSERT_TRUE(spliced);
          EXPECT_TRUE(JsonValuesEqual(ParsedJson(out), after)) << out;
          std::vector<std::pair<std::string, std::string>> kept_before;
          std::vector<std::pair<std::string, std::string>> kept_after;
          for (const auto& member : TopLevelMembers(text)) {
            if (touched.count(member.first) == 0) kept_before.push_back(member);
          }
          for (const auto& member : TopLevelMembers(out)) {
            if (touched.count(member.first) == 0) kept_after.push_back(member);
          }
          EXPECT_EQ(kept_after, kept_before) << out;
        }
      }
    }
  }
  EXPECT_GT(files, 10u);
}

}  // namespace
}  // namespace tool
}  // namespace vexora
