// restore: the last good copy installed, refused, or never read through a
// link. Each case forks and execs the built tool (tool_fixture.h).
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

// Through an administrator's link, the last good copy is kept beside the
// file the link names, and restore finds it there.
TEST_F(ToolTest, ThroughALinkTheLastGoodCopyIsKeptAndRestoredBesideTheFile) {
  const std::string target = dir_.File("target");
  WriteFile(target, "{\"a\": 1}\n");
  ASSERT_EQ(symlink("target", settings_.c_str()), 0);
  EXPECT_RESULT(RunOn({"set", "a", "2"}), 0, "", "");
  EXPECT_EQ(ReadFile(target + ".prev"), "{\"a\": 1}\n");
  EXPECT_FALSE(FileExists(settings_ + ".prev"));
  const auto restored = RunOn({"restore"});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(ReadFile(target), "{\"a\": 1}\n");
  struct stat st {};
  ASSERT_EQ(lstat(settings_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Every change keeps the file it replaces as PATH.prev; restore installs
// it again byte for byte, and the file it replaces becomes PATH.prev, so
// a second restore undoes the first. --dry-run says what it would change.
TEST_F(ToolTest, RestoreInstallsTheLastGoodCopyAndCanBeUndone) {
  const std::string prev = settings_ + ".prev";
  EXPECT_RESULT(RunOn({"restore"}), 1, "",
                "vexora-settings: there is no previous version '" + prev + "' to restore\n");
  EXPECT_RESULT(RunOn({"--dry-run", "restore"}), 1, "",
                "vexora-settings: there is no previous version '" + prev + "' to restore\n");
  EXPECT_TRUE(dir_.Names().empty()) << "a restore with nothing to restore made " << dir_.Names()[0];

  WriteFile(settings_, "{\"a\": 1,  \"b\": [1.50]}\n");  // a layout no save writes
  const std::string first = ReadFile(settings_);
  EXPECT_RESULT(RunOn({"set", "a", "2"}), 0, "", "");
  const std::string second = ReadFile(settings_);
  EXPECT_EQ(ReadFile(prev), first);

  EXPECT_RESULT(RunOn({"restore", "--dry-run"}), 0, "- \"a\": 2\n+ \"a\": 1\n", "");
  EXPECT_EQ(ReadFile(settings_), second);
  const std::string restored = "vexora-settings: restored '" + settings_ + "' from '" + prev +
                               "'; the file it replaced is now '" + prev + "'\n";
  EXPECT_RESULT(RunOn({"restore"}), 0, "", restored);
  EXPECT_EQ(ReadFile(settings_), first);
  EXPECT_EQ(ReadFile(prev), second);
  EXPECT_RESULT(RunOn({"-q", "restore", "--wait", "1"}), 0, "", "");
  EXPECT_EQ(ReadFile(settings_), second);
  EXPECT_EQ(ReadFile(prev), first);
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"settings", "settings.lock", "settings.prev"}));

  // A settings file removed since: restore puts the copy back, and keeps it.
  ASSERT_EQ(unlink(settings_.c_str()), 0);
  EXPECT_RESULT(RunOn({"restore"}), 0, "",
                "vexora-settings: restored '" + settings_ + "' from '" + prev + "'\n");
  EXPECT_EQ(ReadFile(settings_), first);
  EXPECT_EQ(ReadFile(prev), first);
  EXPECT_RESULT(RunOn({"restore"}), 0, "",
                "vexora-settings: settings file '" + settings_ + "' already holds what '" + prev +
                    "' holds: nothing to restore\n");

  // It takes the lock every writer takes, and --wait bounds the wait.
  WriteFile(prev, second);
  const int lock = open((settings_ + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  const Result waited = RunOn({"restore", "--wait", "0.2"});
  close(lock);
  EXPECT_EQ(waited.status, 4);
  EXPECT_EQ(
      waited.err.rfind(
          "vexora-settings: gave up waiting 0.2 s for the lock on '" + settings_ + ".lock'", 0),
      0u)
      << waited.err;
  EXPECT_EQ(ReadFile(settings_), first);
}

// What restore refuses, by the rules of edit, and says why before it takes
// the lock: a copy that does not load or gives a known setting another
// kind (exit status 2), one that cannot be read (3). The settings file and
// its copy stay as they were.
TEST_F(ToolTest, RestoreRefusesACopyThatWouldNotLoad) {
  const std::string prev = settings_ + ".prev";
  const std::string current = "{\"a\": 1}";
  struct Row {
    const char* copy;  // PATH.prev's text; null for a directory there
    int status;
    std::string err;
  };
  const Row rows[] = {
      {"{\"a\": 1,}", 2,
       "vexora-settings: the previous version '" + prev +
           "' does not load, so it is not restored: not valid JSON: string key expected at line "
           "1, column 9:\n  {\"a\": 1,}\n          ^\nhint: a comma may not follow the last "
           "member or element; remove it\n"},
      {"[1]", 2,
       "vexora-settings: the previous version '" + prev +
           "' does not load, so it is not restored: the document is not a JSON object\n"},
      {"{\"enable_keyword_filter\": 1}", 2,
       "vexora-settings: the previous version '" + prev +
           "' is not restored: 'enable_keyword_filter' takes a boolean (true or false), not a "
           "number (--force restores it all the same)\n"},
      {nullptr, 3,
       "vexora-settings: cannot read the previous version '" + prev +
           "': cannot read: " + std::strerror(EISDIR) + "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.copy != nullptr ? row.copy : "a directory");
    WriteFile(settings_, current);
    if (row.copy != nullptr) {
      WriteFile(prev, row.copy);
    } else {
      ASSERT_EQ(mkdir(prev.c_str(), 0755), 0);
    }
    EXPECT_RESULT(RunOn({"restore"}), row.status, "", row.err);
    EXPECT_RESULT(RunOn({"--dry-run", "restore"}), row.status, "", row.err);
    EXPECT_EQ(ReadFile(settings_), current);
    if (row.copy != nullptr) {
      EXPECT_EQ(ReadFile(prev), row.copy);
      ASSERT_EQ(unlink(prev.c_str()), 0);
    } else {
      ASSERT_EQ(rmdir(prev.c_str()), 0);
    }
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"settings"});
  }
}

// The last good copy is read only as a regular file of its own: a link
// there (which whoever may write the directory can make, to a file only
// root may read) is refused by restore and by check, and nothing of the
// file it names is installed or printed.
TEST_F(ToolTest, TheLastGoodCopyIsNeverReadThroughALink) {
  const std::string secret = dir_.File("secret");
  WriteFile(secret, "{\"token\": \"hunter2\"}");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const std::string prev = settings_ + ".prev";
  ASSERT_EQ(symlink(secret.c_str(), prev.c_str()), 0);
  const std::string refused = "vexora-settings: cannot read the previous version '" + prev +
                              "': cannot open: " + std::strerror(ELOOP) + "\n";
  WriteFile(settings_, "{\"a\": 1}");
  EXPECT_RESULT(RunOn({"restore"}), 3, "", refused);
  EXPECT_RESULT(RunOn({"--dry-run", "restore"}), 3, "", refused);
  EXPECT_EQ(ReadFile(settings_), "{\"a\": 1}");
  WriteFile(settings_, "{\"a\": 1,");
  const Result check = RunOn({"check"});
  EXPECT_EQ(check.status, 3);
  EXPECT_EQ(check.err.find("hunter2"), std::string::npos) << check.err;
  EXPECT_NE(check.err.find("cannot be restored either: cannot open: " +
                           std::string(std::strerror(ELOOP))),
            std::string::npos)
      << check.err;
  EXPECT_EQ(ReadFile(settings_), "{\"a\": 1,");
}

// Without a file to replace, the restored text takes the last good copy's
// own rights, never wider: a copy only its owner may read comes back so.
TEST_F(ToolTest, RestoreWithoutAFileTakesTheRightsOfTheCopy) {
  const std::string prev = settings_ + ".prev";
  for (const mode_t mode : {0600, 0640, 0644}) {
    SCOPED_TRACE(mode);
    unlink(settings_.c_str());
    WriteFile(prev, "{\"token\": \"t\"}");
    ASSERT_EQ(chmod(prev.c_str(), mode), 0);
    EXPECT_EQ(RunOn({"-q", "restore"}).status, 0);
    struct stat st {};
    ASSERT_EQ(stat(settings_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(ReadFile(settings_), "{\"token\": \"t\"}");
  }
}

// restore undoes reset --all, also where the last good copy gives a known
// setting another kind: refused with the hint, installed with --force.
TEST_F(ToolTest, RestoreWithForceUndoesAResetAll) {
  const std::string text = "{\"enable_keyword_filter\": 1, \"a\": 2}";
  WriteFile(settings_, text);
  EXPECT_EQ(RunOn({"reset", "--all"}).status, 0);
  EXPECT_RESULT(RunOn({"restore"}), 2, "",
                "vexora-settings: the previous version '" + settings_ +
                    ".prev' is not restored: 'enable_keyword_filter' takes a boolean (true or "
                    "false), not a number (--force restores it all the same)\n");
  EXPECT_EQ(RunOn({"-q", "restore", "--force"}).status, 0);
  EXPECT_EQ(ReadFile(settings_), text);
}

// A dry run reads the file as a change's dry run does, but a file that
// does not load is no refusal of restore's: it would be replaced whole.
TEST_F(ToolTest, RestoresDryRunSaysAFileThatDoesNotLoadIsReplacedWhole) {
  WriteFile(settings_, "{\"a\": 1,");
  WriteFile(settings_ + ".prev", "{\"a\": 2}\n");
  EXPECT_RESULT(RunOn({"--dry-run", "restore"}), 0, "+ \"a\": 2\n",
                "vexora-settings: settings file '" + settings_ +
                    "' does not load (not valid JSON: string key expected at offset 8): "
                    "restore would replace it whole\n");
  EXPECT_EQ(ReadFile(settings_), "{\"a\": 1,");
}

}  // namespace
}  // namespace tool_test
}  // namespace vexora
