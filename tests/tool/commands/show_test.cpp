// show: the effective settings, and with --origin where each member comes
// from. Each case forks and execs the built tool (tool_fixture.h).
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

TEST_F(ToolTest, ShowPrintsTheDefaultsWithoutCreatingTheFile) {
  EXPECT_RESULT(RunOn({"show"}), 0, kSmallMemoryShow, "");
  EXPECT_EQ(ParsedJson(RunOn({"show"}, LargeMemory()).out),
            ParsedJson(R"({"enable_cppjieba_dict": true, "enable_keyword_filter": true,
                      "enable_preload_indices": true})"));
  EXPECT_TRUE(dir_.Names().empty()) << "a reading command created " << dir_.Names()[0];
}

TEST_F(ToolTest, ShowCompletesTheFileFromTheDefaults) {
  WriteFile(settings_, R"({"enable_preload_indices": "custom", "extra": [1, {"x": null}]})");
  EXPECT_EQ(ParsedJson(RunOn({"show"}).out),
            ParsedJson(R"({"enable_cppjieba_dict": false, "enable_keyword_filter": true,
                      "enable_preload_indices": "custom", "extra": [1, {"x": null}]})"));
}

// What the service reads for a known setting of another kind, which is not
// its default: show --origin and get --effective say it, from the library's
// own typed read.
TEST_F(ToolTest, ShowAndGetSayWhatTheServiceReadsForAnotherKind) {
  struct Row {
    const char* value;
    const char* reads;  // Get<bool>(KEY)
    bool fallback;      // whether a read with a fallback gets it instead
    const char* kind;
  };
  // LargeMemory's default for enable_preload_indices is true: none of these
  // reads give it.
  const Row rows[] = {{"\"yes\"", "false", true, "a string"},
                      {"\"true\"", "false", true, "a string"},
                      {"0", "false", false, "a number"},
                      {"7", "true", false, "a number"},
                      {"-0.5", "true", false, "a number"},
                      {"null", "false", true, "null"},
                      {"[true]", "false", true, "an array"},
                      {"{}", "false", true, "an object"},
                      {"true", "true", false, ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    WriteFile(settings_, std::string("{\"enable_preload_indices\": ") + row.value + "}");
    const bool boolean = std::string(row.value) == "true";
    const std::string note =
        boolean ? ""
                : std::string(
                      "vexora-settings: note: 'enable_preload_indices' takes a boolean "
                      "(true or false), not ") +
                      row.kind + "; the service reads " + row.reads +
                      (row.fallback ? ", or the fallback where it reads with one\n"
                                    : ", with a fallback or without\n");
    EXPECT_RESULT(RunOn({"get", "--effective", "enable_preload_indices"}, LargeMemory()), 0,
                  std::string(row.reads) + "\n", note);
    EXPECT_RESULT(RunOn({"get", "--effective", "/enable_preload_indices"}, LargeMemory()), 0,
                  std::string(row.reads) + "\n", note);
    const Json::Value origin =
        ParsedJson(RunOn({"show", "--origin"}, LargeMemory()).out)["enable_preload_indices"];
    EXPECT_EQ(origin["origin"], "file");
    EXPECT_EQ(origin["value"], ParsedJson(row.value));
    if (boolean) {
      EXPECT_FALSE(origin.isMember("service_reads"));
      EXPECT_FALSE(origin.isMember("service_reads_fallback"));
    } else {
      EXPECT_EQ(origin["service_reads"], ParsedJson(row.reads));
      EXPECT_EQ(origin["service_reads_fallback"], row.fallback);
    }
  }
  // Not a known setting, or below one: printed as it is.
  WriteFile(settings_, R"({"greeting": "yes", "enable_keyword_filter": {"a": 1}})");
  EXPECT_RESULT(RunOn({"get", "--effective", "greeting", "/enable_keyword_filter/a"}), 0,
                "\"yes\"\n1\n", "");
}

}  // namespace
}  // namespace tool_test
}  // namespace vexora
