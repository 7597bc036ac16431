// meminfo and --meminfo: the memory figures and the files they come from. Each
// case forks and execs the built tool (tool_fixture.h).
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

TEST_F(ToolTest, MeminfoPrintsTheFiveFiguresAndTheVerdict) {
  struct Row {
    std::string meminfo;
    const char* expected;
  };
  // Free memory is short (150 of 1000); swap rescues only above 0.33 free.
  WriteFile(dir_.File("short"),
            "MemTotal: 1000 kB\nMemFree: 100 kB\nCached: 50 kB\nSwapTotal: 100 kB\n"
            "SwapFree: 33 kB\n");
  WriteFile(dir_.File("swap"),
            "MemTotal: 1000 kB\nMemFree: 100 kB\nCached: 50 kB\nSwapTotal: 100 kB\n"
            "SwapFree: 34 kB\n");
  const Row rows[] = {
      {LargeMemory(),
       R"({"MemTotal": 3091732, "MemFree": 2167344, "Cached": 509940, "SwapTotal": 9124880,
           "SwapFree": 9124880, "sufficient": true})"},
      {dir_.File("short"),
       R"({"MemTotal": 1000, "MemFree": 100, "Cached": 50, "SwapTotal": 100, "SwapFree": 33,
           "sufficient": false})"},
      {dir_.File("swap"),
       R"({"MemTotal": 1000, "MemFree": 100, "Cached": 50, "SwapTotal": 100, "SwapFree": 34,
           "sufficient": true})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.meminfo);
    const Result result = Run({"meminfo", "-m", row.meminfo});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ParsedJson(result.out), ParsedJson(row.expected));
  }
}

TEST_F(ToolTest, AMeminfoFileThatCannotBeOpenedIsAUsageError) {
  const std::string missing = dir_.File("no-such-meminfo");
  for (const char* command : {"show", "defaults", "meminfo"}) {
    EXPECT_RESULT(Run({command, "--meminfo", missing, "--file", settings_}), 2, "",
                  "vexora-settings: cannot read memory figures '" + missing +
                      "': No such file or directory\n");
  }
}

// A device, FIFO or directory as --meminfo: a device such as /dev/zero
// would be read without end, a FIFO may never be written.
TEST_F(ToolTest, AMeminfoThatIsNotARegularFileIsAUsageError) {
  const std::string fifo = stdio_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {std::string("/dev/null"), fifo, dir_.path()}) {
    SCOPED_TRACE(path);
    EXPECT_RESULT(
        Run({"--meminfo", path, "defaults"}), 2, "",
        "vexora-settings: cannot read memory figures '" + path + "': not a regular file\n");
  }
}

}  // namespace
}  // namespace tool_test
}  // namespace vexora
