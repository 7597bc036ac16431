// apply: change sets merged from a file or standard input, and those refused.
// Each case forks and execs the built tool (tool_fixture.h).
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

TEST_F(ToolTest, ApplyMergesAChangeSetFromAFileOrStandardInput) {
  const std::string start =
      R"({"keep": 1, "drop": 2, "nested": {"a": 1, "b": 2}, "replace": {"x": 1},
          "enable_keyword_filter": false})";
  // null deletes a known setting too: it is no value of another kind.
  const std::string changes =
      R"({"drop": null, "absent": null, "nested": {"b": null, "c": {"d": 3}},
          "replace": [1], "new": "v", "enable_keyword_filter": null})";
  const Json::Value expected =
      ParsedJson(R"({"keep": 1, "nested": {"a": 1, "c": {"d": 3}}, "replace": [1], "new": "v"})");
  const std::string change_file = stdio_.File("changes.json");
  WriteFile(change_file, changes);

  WriteFile(settings_, start);
  EXPECT_RESULT(RunOn({"apply", change_file}), 0, "", "");
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), expected);

  WriteFile(settings_, start);
  EXPECT_RESULT(RunOn({"apply", "-"}, SmallMemory(), changes), 0, "", "");
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), expected);
}

TEST_F(ToolTest, ApplyOnAMissingFileWritesOnlyTheChanges) {
  EXPECT_RESULT(RunOn({"apply", "-"}, SmallMemory(), R"({"a": {"b": 1}, "c": null})"), 0, "", "");
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), ParsedJson(R"({"a": {"b": 1}})"));
}

TEST_F(ToolTest, ARefusedChangeSetChangesNothing) {
  const std::string file = "{\"a\":1}";
  WriteFile(settings_, file);
  struct Row {
    const char* input;
    std::string err;
  };
  const Row rows[] = {
      {"[{\"a\": null}]", "the change set must be a JSON object"},
      {"null", "the change set must be a JSON object"},
      {"{\"a\": }",
       "the change set on standard input is not valid JSON: value expected at line 1, "
       "column 7:\n  {\"a\": }\n        ^"},
      {"{\"enable_keyword_filter\": \"no\"}",
       "'enable_keyword_filter' takes a boolean (true or false), not a string"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_RESULT(RunOn({"apply", "-"}, SmallMemory(), row.input), 2, "",
                  "vexora-settings: " + row.err + "\n");
  }
  const std::string missing = stdio_.File("missing.json");
  EXPECT_RESULT(RunOn({"apply", missing}), 2, "",
                "vexora-settings: cannot read change set '" + missing +
                    "': cannot open: No such file or directory\n");
  EXPECT_EQ(ReadFile(settings_), file);
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"settings"});
}

// Standard input is read up to the size a settings file may have: a change
// set of exactly that many bytes is taken, one byte more is refused.
TEST_F(ToolTest, AChangeSetOnStandardInputIsTakenUpToTheFileSizeLimit) {
  const std::string changes = "{\"a\": \"" + std::string(1 << 20, 'x') + "\"}";
  const std::string at_limit = changes + std::string(kMaxJsonFileSize - changes.size(), ' ');
  EXPECT_RESULT(RunOn({"apply", "-"}, SmallMemory(), at_limit + " "), 2, "",
                "vexora-settings: the change set on standard input is larger than 16 MiB\n");
  EXPECT_FALSE(FileExists(settings_));
  EXPECT_RESULT(RunOn({"apply", "-"}, SmallMemory(), at_limit), 0, "", "");
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), ParsedJson(changes));
}

}  // namespace
}  // namespace tool_test
}  // namespace vexora
