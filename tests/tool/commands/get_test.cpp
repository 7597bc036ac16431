// get: KEYs of the effective settings, pointers into them, and what scripts
// read. Each case forks and execs the built tool (tool_fixture.h).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "command_result.h"
#include "large_texts.h"
#include "parsed_json.h"
#include "sandbox.h"
#include "subprocess.h"
#include "temp_dir.h"
#include "tool_fixture.h"
#include "vexora/common.h"
#include "vexora/json_io.h"
#include "vexora/settings.h"

namespace vexora {
namespace tool_test {
namespace {

TEST_F(ToolTest, GetPrintsOneMemberAsCompactJson) {
  const std::string file = R"({"flag": false, "text": "a \"b\" ü", "nested": {"k": [1, 2.5]},
                               "nothing": null})";
  WriteFile(settings_, file);
  struct Row {
    const char* key;
    const char* out;
  };
  const Row rows[] = {
      {"flag", "false\n"},
      {"text", "\"a \\\"b\\\" ü\"\n"},
      {"nested", "{\"k\":[1,2.5]}\n"},
      {"nothing", "null\n"},
      {"enable_keyword_filter", "true\n"},  // from the defaults
      {"enable_preload_indices", "false\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_RESULT(RunOn({"get", row.key}), 0, row.out, "");
  }
  EXPECT_EQ(RunOn({"get", "enable_preload_indices"}, LargeMemory()).out, "true\n");
  EXPECT_RESULT(RunOn({"get", "absent"}), 1, "\n", "vexora-settings: no member 'absent'\n");
  EXPECT_RESULT(RunOn({"get", "Flag"}), 1, "\n",
                "vexora-settings: no member 'Flag' (did you mean 'flag'?)\n");
  // Once, though it is both a member and a known setting.
  EXPECT_RESULT(RunOn({"get", "enable_keyword_filtr"}), 1, "\n",
                "vexora-settings: no member 'enable_keyword_filtr' (did you mean "
                "'enable_keyword_filter'?)\n");
  EXPECT_RESULT(RunOn({"-q", "get", "Flag"}), 1, "\n", "");
  EXPECT_EQ(ReadFile(settings_), file);
}

TEST_F(ToolTest, PointersReachNestedMembersAndLiteralKeysStayLiteral) {
  WriteFile(settings_, R"({"limits": {"depth": 3}, "a.b": 1, "x/y": 2, "t~": 3, "n": 5})");
  EXPECT_RESULT(RunOn({"get", "/limits/depth"}), 0, "3\n", "");
  EXPECT_RESULT(RunOn({"get", "a.b", "/x~1y", "/t~0"}), 0, "1\n2\n3\n", "");
  EXPECT_RESULT(RunOn({"get", "limits.depth"}), 1, "\n",
                "vexora-settings: no member 'limits.depth'; a KEY without a leading '/' names one "
                "top-level member: for the nested member, use the JSON Pointer '/limits/depth'\n");
  EXPECT_RESULT(RunOn({"get", "/a~2"}), 2, "",
                "vexora-settings: KEY '/a~2': '~' in a JSON Pointer must be followed by 0 (for ~) "
                "or 1 (for /)\n");

  // Missing objects on the way are made; a member that is no object is not
  // descended into.
  EXPECT_RESULT(RunOn({"set", "/limits/paths/max", "7"}), 0, "", "");
  EXPECT_RESULT(RunOn({"set", "/n/deeper", "1"}), 2, "",
                "vexora-settings: cannot set '/n/deeper': '/n' is not an object or an array\n");
  EXPECT_RESULT(RunOn({"unset", "/limits/depth"}), 0, "", "");
  EXPECT_EQ(
      ParsedJson(ReadFile(settings_)),
      ParsedJson(R"({"limits": {"paths": {"max": 7}}, "a.b": 1, "x/y": 2, "t~": 3, "n": 5})"));
}

// Array steps of a pointer, as RFC 6901 and 6902 have them: an index
// without leading zeros below the size; "-" appends.
TEST_F(ToolTest, PointersStepIntoArraysByIndex) {
  WriteFile(settings_, R"({"list": ["a", "b"]})");
  EXPECT_RESULT(RunOn({"get", "/list/1", "/list/0"}), 0, "\"b\"\n\"a\"\n", "");
  struct Row {
    const char* key;
    const char* why;
  };
  const Row missing[] = {
      {"/list/2", "index 2 is beyond the end of the array '/list', which has 2 elements"},
      {"/list/99999999999",
       "index 99999999999 is beyond the end of the array '/list', which has 2 elements"},
      {"/list/01", "'01' is not an index of the array '/list': an index has no leading zeros"},
      {"/list/x", "'x' is not an index of the array '/list'"},
      {"/list/-/k", "'-' names the element after the last of '/list', which is not there"},
  };
  for (const Row& row : missing) {
    SCOPED_TRACE(row.key);
    EXPECT_RESULT(RunOn({"get", row.key}), 1, "\n",
                  std::string("vexora-settings: no member '") + row.key + "' (" + row.why + ")\n");
    EXPECT_RESULT(RunOn({"set", row.key, "1"}), 2, "",
                  std::string("vexora-settings: cannot set '") + row.key + "': " + row.why + "\n");
    EXPECT_RESULT(RunOn({"unset", row.key}), 1, "",
                  std::string("vexora-settings: the file has no member '") + row.key + "'\n");
  }
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), ParsedJson(R"({"list": ["a", "b"]})"));
  EXPECT_RESULT(RunOn({"get", "/list/-"}), 1, "\n",
                "vexora-settings: no member '/list/-' ('-' names the element after the last of "
                "'/list', which is not there)\n");
  EXPECT_RESULT(RunOn({"set", "/list/0", "\"A\""}), 0, "", "");
  EXPECT_RESULT(RunOn({"set", "/list/-", "{}"}), 0, "", "");
  EXPECT_RESULT(RunOn({"set", "/list/2/k", "1"}), 0, "", "");
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), ParsedJson(R"({"list": ["A", "b", {"k": 1}]})"));
  EXPECT_RESULT(RunOn({"unset", "/list/0"}), 0, "", "");
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), ParsedJson(R"({"list": ["b", {"k": 1}]})"));
  // One line per KEY, absent ones too, and the absent ones named.
  EXPECT_RESULT(RunOn({"get", "/list/0", "absent", "/list/1/k"}), 1, "\"b\"\n\n1\n",
                "vexora-settings: no member 'absent'\n");
  EXPECT_RESULT(RunOn({"get", "--null", "absent", "/list/1/k"}), 1, std::string("\0001\0", 3),
                "vexora-settings: no member 'absent'\n");
}

// One pointer, read by a service program's GetAt and by get, names the same
// member or none in both: escapes that could be read in either order,
// names that look like indices, "-" and "" as members and as steps into an
// array.
TEST_F(ToolTest, GetAndTheStoresGetAtReadAPointerAlike) {
  // "a~2" and "~" are members too: a refused escape must not be read as
  // the bytes it is made of.
  WriteFile(settings_, R"({"a~1b": 1, "a/b": 2, "~1": 3, "/": 4, "~": 5, "/0": 13, "a~2": 14,
                          "m": {"01": 6, "-": 7, "": 8, "1": 9, "~": 15}, "list": [10, 11],
                          "": {"": 12}})");
  const settings::Settings store(settings_, SmallMemory());
  struct Row {
    const char* pointer;
    int value;  // 0: names nothing; -2: no pointer
  };
  const Row rows[] = {
      {"/a~01b", 1},   {"/a~1b", 2},     {"/~01", 3},     {"/~1", 4},     {"/~0", 5},
      {"/~10", 13},    {"/m/01", 6},     {"/m/-", 7},     {"/m/", 8},     {"/m/1", 9},
      {"/list/1", 11}, {"//", 12},       {"/list/01", 0}, {"/list/-", 0}, {"/list/2", 0},
      {"/list/", 0},   {"/list/0/x", 0}, {"/~00", 0},     {"/a~2", -2},   {"/m/~", -2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pointer);
    const int read = store.GetAt<int>(row.pointer, -1);
    const Result got = RunOn({"get", row.pointer});
    if (row.value > 0) {
      EXPECT_EQ(read, row.value);
      EXPECT_RESULT(got, 0, std::to_string(row.value) + "\n", "");
    } else {
      EXPECT_EQ(read, -1);
      EXPECT_EQ(got.status, row.value == 0 ? 1 : 2) << got.err;
    }
  }
}

TEST_F(ToolTest, GetServesScripts) {
  WriteFile(settings_, R"({"text": "a b", "n": 3, "obj": {"k": "v"}, "nothing": null})");
  // Only a string loses its quotes; anything else is compact JSON, as without --raw.
  EXPECT_RESULT(RunOn({"get", "--raw", "text", "n", "obj", "nothing"}), 0,
                "a b\n3\n{\"k\":\"v\"}\nnull\n", "");
  EXPECT_RESULT(RunOn({"get", "--null", "text", "n"}), 0,
                std::string("\"a b\"\0"
                            "3\0",
                            8),
                "");
  EXPECT_RESULT(RunOn({"get", "--default", "fallback", "absent"}), 0, "fallback\n", "");
  EXPECT_RESULT(RunOn({"get", "--default", "x", "n"}), 0, "3\n", "");
}

// A "did you mean" for a long KEY would cost time and memory that grow with
// its square. A key this long gets no hint, so the answer is the plain one,
// also in little memory; and `unset` still removes the members that are
// there, since no hint is made while the change is under way.
TEST_F(ToolTest, AMissingLongKeyIsNotFoundWithoutAHint) {
  const std::string member(20000, 'a');
  const std::string key = member + "b";  // one edit from the member
  WriteFile(settings_, "{\"" + member + "\": 1, \"present\": 2}");
  // Where the limit is not enforced (an emulator) the tool runs without it,
  // and where the sanitizers need the address space, not at all.
  const auto little_memory = [] {
    if (!test::kSanitized) LimitAddressSpace();
    return true;
  };
  const Result get =
      Run({"--meminfo", SmallMemory(), "--file", settings_, "get", key}, "", little_memory);
  EXPECT_RESULT(get, 1, "\n", "vexora-settings: no member '" + key + "'\n");
  const Result unset = Run({"--file", settings_, "unset", "present", key}, "", little_memory);
  EXPECT_RESULT(unset, 1, "", "vexora-settings: the file has no member '" + key + "'\n");
  Json::Value expected(Json::objectValue);
  expected[member] = 1;
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), expected);
}

}  // namespace
}  // namespace tool_test
}  // namespace vexora
