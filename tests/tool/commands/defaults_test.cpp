// defaults: the defaults this machine gets, whatever the settings file holds.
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

TEST_F(ToolTest, DefaultsFollowTheMemTotalFigure) {
  struct Row {
    std::string meminfo;
    long long total;
    bool large;
  };
  WriteFile(dir_.File("at-limit"), "MemTotal:        1048576 kB\nMemFree:  1 kB\n");
  WriteFile(dir_.File("below-limit"), "MemTotal:        1048575 kB\n");
  const Row rows[] = {
      {SmallMemory(), 254472, false},
      {LargeMemory(), 3091732, true},
      {dir_.File("at-limit"), 1048576, true},
      {dir_.File("below-limit"), 1048575, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.meminfo);
    const Result result = Run({"defaults", "--meminfo", row.meminfo, "--file", settings_});
    ASSERT_EQ(result.status, 0) << result.err;
    Json::Value expected(Json::objectValue);
    expected["MemTotal"] = Json::Int64{row.total};
    expected["defaults"]["enable_keyword_filter"] = true;
    expected["defaults"]["enable_preload_indices"] = row.large;
    expected["defaults"]["enable_cppjieba_dict"] = row.large;
    EXPECT_EQ(ParsedJson(result.out), expected);
    // The store, loading no file, must arrive at the same document.
    EXPECT_EQ(ParsedJson(RunOn({"show"}, row.meminfo.c_str()).out), expected["defaults"]);
  }
}

TEST_F(ToolTest, DefaultsIgnoreABrokenSettingsFile) {
  WriteFile(settings_, "not json");
  const Result result = RunOn({"defaults"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ParsedJson(result.out)["MemTotal"], Json::Value(Json::Int64{254472}));
}

}  // namespace
}  // namespace tool_test
}  // namespace vexora
