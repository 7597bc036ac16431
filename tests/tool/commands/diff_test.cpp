// diff: what the file holds that the defaults would not give. Each case forks
// and execs the built tool (tool_fixture.h).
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

// diff --exit-code: 1 when the file holds a changed or an unknown member,
// 0 when it gives only what the defaults give (pinned defaults included).
TEST_F(ToolTest, DiffExitCodeSaysWhetherTheFileDiffers) {
  struct Row {
    const char* file;  // null: no file
    int plain;         // the status without --exit-code
    int exit_code;
  };
  const Row rows[] = {
      {nullptr, 0, 0},
      {"{}", 0, 0},
      {R"({"enable_keyword_filter": true})", 0, 0},
      {R"({"enable_keyword_filter": false})", 0, 1},
      {R"({"greeting": "hi"})", 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file == nullptr ? "no file" : row.file);
    if (row.file != nullptr) WriteFile(settings_, row.file);
    EXPECT_EQ(RunOn({"diff"}).status, row.plain);
    EXPECT_EQ(RunOn({"diff", "--exit-code"}).status, row.exit_code);
  }
  EXPECT_EQ(ParsedJson(RunOn({"diff", "--exit-code"}).out),
            ParsedJson(R"({"changed": {}, "unknown": {"greeting": "hi"}, "pinned": {}})"));
}

}  // namespace
}  // namespace tool_test
}  // namespace vexora
