// check: whether the file loads, what the service reads otherwise than
// written, and the last good copy. Each case forks and execs the built tool
// (tool_fixture.h).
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

TEST_F(ToolTest, CheckAcceptsAMissingOrValidFile) {
  EXPECT_RESULT(RunOn({"check"}), 0,
                "settings file '" + settings_ + "' does not exist: the defaults apply\n", "");
  WriteFile(settings_, "{\"enable_keyword_filter\": false, \"other\": 7}");
  EXPECT_RESULT(RunOn({"check"}), 0, "settings file '" + settings_ + "' is valid\n",
                "vexora-settings: note: 'other' is not a setting the service knows\n");
}

// A known setting of another kind loads, and the service silently reads its
// default; check says so.
// A number the document cannot hold as spelled loads, but changes when a
// save rewrites it: check names each by its pointer, with both spellings.
TEST_F(ToolTest, CheckNamesNumbersASaveWouldRespell) {
  WriteFile(settings_,
            R"({"big": 123456789012345678901234567890, "list": [1.50, -0], "tiny": 1e-400})");
  EXPECT_RESULT(RunOn({"-q", "check"}), 0,
                "settings file '" + settings_ +
                    "' is valid\n"
                    "note: /big is 123456789012345678901234567890 in the file, which the "
                    "service's save writes as 1.2345678901234568e+29\n"
                    "note: /list/1 is -0 in the file, which the service's save writes as 0\n"
                    "note: /tiny is 1e-400 in the file, which the service's save writes as "
                    "0.0\n",
                "");
}

TEST_F(ToolTest, CheckReportsAKnownSettingOfAnotherKind) {
  WriteFile(settings_, "{\"enable_preload_indices\": \"true\", \"enable_keyword_filter\": 7}");
  EXPECT_RESULT(RunOn({"check"}), 6, "",
                "vexora-settings: settings file '" + settings_ +
                    "' loads, but the service reads a setting otherwise than it is written: "
                    "'enable_keyword_filter' takes a boolean (true or false), not a number; the "
                    "service reads true, with a fallback or without; 'enable_preload_indices' "
                    "takes a boolean (true or false), not a string; the service reads false, or "
                    "the fallback where it reads with one\n");
}

// check names the members the service does not know on standard error;
// --strict makes them exit status 6.
TEST_F(ToolTest, CheckNamesUnknownMembersAndStrictRefusesThem) {
  const std::string valid = "settings file '" + settings_ + "' is valid\n";
  WriteFile(settings_, R"({"enable_keyword_filter": false})");
  EXPECT_RESULT(RunOn({"check", "--strict"}), 0, valid, "");
  WriteFile(settings_, R"({"enable_keywrod_filter": false, "greeting": 1})");
  EXPECT_RESULT(RunOn({"check"}), 0, valid,
                "vexora-settings: note: 'enable_keywrod_filter' is not a setting the service "
                "knows (did you mean 'enable_keyword_filter'?)\n"
                "vexora-settings: note: 'greeting' is not a setting the service knows\n");
  EXPECT_RESULT(RunOn({"-q", "check"}), 0, valid, "");
  EXPECT_RESULT(RunOn({"check", "--strict"}), 6, "",
                "vexora-settings: settings file '" + settings_ +
                    "' loads, but the service does not know 'enable_keywrod_filter' (did you "
                    "mean 'enable_keyword_filter'?), 'greeting'\n");
}

// A settings path whose presence cannot be checked runs the service on the
// defaults (with a line in syslog); `check` says so with exit status 3,
// and so do the reading commands unless told that the defaults will do.
TEST_F(ToolTest, CheckReportsASettingsPathThatCannotBeChecked) {
  WriteFile(dir_.File("plain"), "{}");
  const std::string path = dir_.File("plain/settings");
  EXPECT_RESULT(Run({"--meminfo", SmallMemory(), "--file", path, "check"}), 3, "",
                "vexora-settings: cannot read settings file '" + path +
                    "': its presence cannot be checked: Not a directory (the service runs on the "
                    "defaults)\n");
  // What the service runs on then is no answer for the file: the reading
  // commands fail too, unless --defaults-ok asks for the defaults.
  const std::string unseen = "vexora-settings: cannot read settings file '" + path +
                             "': its presence cannot be checked: Not a directory (the service "
                             "runs on the defaults; --defaults-ok prints them)\n";
  const std::string note = "vexora-settings: note: cannot check whether settings file '" + path +
                           "' exists: Not a directory; printing the defaults, which the service "
                           "runs on\n";
  struct Row {
    std::vector<std::string> command;
    int status;
    std::string out;
    std::string err;
  };
  const Row rows[] = {
      {{"show"}, 3, "", unseen},
      {{"get", "enable_keyword_filter"}, 3, "", unseen},
      {{"diff"}, 3, "", unseen},
      {{"show", "--defaults-ok"}, 0, kSmallMemoryShow, note},
      {{"get", "--defaults-ok", "enable_keyword_filter"}, 0, "true\n", note},
      {{"-q", "get", "--defaults-ok", "enable_keyword_filter"}, 0, "true\n", ""},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"--meminfo", SmallMemory(), "--file", path};
    SCOPED_TRACE(row.command.back());
    args.insert(args.end(), row.command.begin(), row.command.end());
    EXPECT_RESULT(Run(args), row.status, row.out, row.err);
  }
}

// check names the last good copy when the file does not load, and says
// whether restore would take it (without one it adds nothing); restore then
// mends the file, keeping the broken one as PATH.unloaded, so that the last
// good copy stays, and check names that. Neither check nor any reading
// command writes.
TEST_F(ToolTest, CheckNamesTheLastGoodCopyOfAFileThatDoesNotLoad) {
  const std::string prev = settings_ + ".prev";
  const std::string broken = "{\"a\": 1,}";
  const std::string failure =
      "vexora-settings: cannot read settings file '" + settings_ +
      "': not valid JSON: string key expected at line 1, column 9:\n  {\"a\": 1,}\n"
      "          ^\nhint: a comma may not follow the last member or element; remove it\n";
  const std::string restore = "'vexora-settings --file " + settings_ + " restore'";
  struct Row {
    const char* copy;  // PATH.prev's text, or null for none
    std::string note;
  };
  const Row rows[] = {
      {nullptr, ""},
      {"{\"a\": 2,}", "the previous version '" + prev +
                          "' cannot be restored either: it does not load: not valid JSON: string "
                          "key expected at offset 8"},
      {"{\"enable_keyword_filter\": \"no\"}",
       "the previous version '" + prev +
           "' cannot be restored either: 'enable_keyword_filter' takes a boolean (true or false), "
           "not a string"},
      {"{\"a\": 2}", "the last good copy '" + prev + "' loads; " + restore + " installs it"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    WriteFile(settings_, broken);
    if (row.copy != nullptr) WriteFile(prev, row.copy);
    const std::vector<std::string> names = dir_.Names();
    const std::string err =
        failure + (row.note.empty() ? "" : "vexora-settings: " + row.note + "\n");
    EXPECT_RESULT(RunOn({"check"}), 3, "", err);
    EXPECT_RESULT(RunOn({"-q", "check"}), 3, "", err);
    EXPECT_EQ(RunOn({"show"}).status, 3);
    EXPECT_EQ(dir_.Names(), names) << "a reading command wrote";
    EXPECT_EQ(ReadFile(settings_), broken);
  }
  const std::string unloaded = settings_ + ".unloaded";
  EXPECT_RESULT(RunOn({"restore"}), 0, "",
                "vexora-settings: restored '" + settings_ + "' from '" + prev +
                    "'; the file it replaced is now '" + unloaded + "'\n");
  EXPECT_EQ(ReadFile(settings_), "{\"a\": 2}");
  EXPECT_EQ(ReadFile(prev), "{\"a\": 2}");
  EXPECT_EQ(ReadFile(unloaded), broken);
  EXPECT_RESULT(RunOn({"-q", "check"}), 0, "settings file '" + settings_ + "' is valid\n", "");
  EXPECT_RESULT(RunOn({"check"}), 0, "settings file '" + settings_ + "' is valid\n",
                "vexora-settings: note: '" + unloaded +
                    "' keeps the text of a settings file that did not load and was replaced; to "
                    "repair that text, copy it over the settings file and run 'vexora-settings "
                    "--file " +
                    settings_ +
                    " edit', then remove it\nvexora-settings: note: 'a' is not a setting the "
                    "service knows\n");
}

}  // namespace
}  // namespace tool_test
}  // namespace vexora
