// unset and reset: members removed, so that their defaults return. Each case
// forks and execs the built tool (tool_fixture.h).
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

TEST_F(ToolTest, UnsetRemovesAMemberSoItsDefaultReturns) {
  WriteFile(settings_, R"({"a": 1, "b": {"c": 2}, "enable_keyword_filter": false})");
  EXPECT_EQ(RunOn({"get", "enable_keyword_filter"}).out, "false\n");
  EXPECT_RESULT(RunOn({"unset", "enable_keyword_filter"}), 0, "", "");
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), ParsedJson(R"({"a": 1, "b": {"c": 2}})"));
  EXPECT_EQ(RunOn({"get", "enable_keyword_filter"}).out, "true\n");

  const std::string before = ReadFile(settings_);
  // Only top-level members without a pointer; the near names are offered.
  EXPECT_RESULT(RunOn({"unset", "c"}), 1, "",
                "vexora-settings: the file has no member 'c' (did you mean 'a' or 'b'?)\n");
  // A known setting the file lacks: no "did you mean" of the KEY itself.
  EXPECT_RESULT(RunOn({"unset", "enable_keyword_filter"}), 1, "",
                "vexora-settings: the file has no member 'enable_keyword_filter'\n");
  EXPECT_RESULT(RunOn({"-q", "unset", "enable_keyword_filter"}), 1, "", "");
  EXPECT_EQ(ReadFile(settings_), before);
}

TEST_F(ToolTest, ResetUnsetDiffAndOrigin) {
  WriteFile(settings_, R"({"enable_keyword_filter": false, "enable_preload_indices": false,
                          "a": 1, "b": 2})");
  // enable_preload_indices is at the small machine's default, but pinned:
  // a larger machine's default would be true.
  EXPECT_EQ(ParsedJson(RunOn({"diff"}).out), ParsedJson(R"({
      "changed": {"enable_keyword_filter": {"default": true, "file": false}},
      "unknown": {"a": 1, "b": 2}, "pinned": {"enable_preload_indices": false}})"));
  EXPECT_EQ(ParsedJson(RunOn({"show", "--origin"}).out), ParsedJson(R"({
      "a": {"origin": "file", "value": 1}, "b": {"origin": "file", "value": 2},
      "enable_cppjieba_dict": {"origin": "default", "value": false},
      "enable_keyword_filter": {"origin": "file", "value": false},
      "enable_preload_indices": {"origin": "file", "value": false}})"));

  EXPECT_RESULT(RunOn({"unset", "a", "zz", "b"}), 1, "",
                "vexora-settings: the file has no member 'zz'\n");
  EXPECT_EQ(ParsedJson(ReadFile(settings_)),
            ParsedJson(R"({"enable_keyword_filter": false, "enable_preload_indices": false})"));
  EXPECT_RESULT(RunOn({"reset", "enable_keyword_filter", "absent"}), 0, "", "");
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), ParsedJson(R"({"enable_preload_indices": false})"));
  // Without a KEY, reset refuses and keeps the file; --all empties it.
  EXPECT_RESULT(RunOn({"reset"}), 2, "",
                "vexora-settings: reset needs the KEYs to reset, or --all to reset every "
                "setting\nTry 'vexora-settings help reset' for more information.\n");
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), ParsedJson(R"({"enable_preload_indices": false})"));
  EXPECT_RESULT(RunOn({"reset", "--all"}), 0, "", "");
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), ParsedJson("{}"));
  EXPECT_RESULT(RunOn({"reset", "--all"}), 0, "", "");  // idempotent
}

}  // namespace
}  // namespace tool_test
}  // namespace vexora
