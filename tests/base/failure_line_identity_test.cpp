// A failure line names the process and the user it acts as: the writer's
// own process id and its effective user id, which differ from the parent's
// and from the real user id in a program that dropped its rights for a
// while (a set-user-id helper, a daemon acting for a user).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "syslog_capture.h"
#include "temp_dir.h"
#include "vexora/settings.h"

namespace vexora {
namespace {

TEST(FailureLineIdentity, NamesTheWritersProcessAndEffectiveUser) {
  if (geteuid() != 0) GTEST_SKIP() << "taking another effective user id needs root";
  test::TempDir dir;
  const std::string path = dir.File("settings");
  const std::string meminfo = dir.File("meminfo");
  test::WriteFile(meminfo, "MemTotal: 2097152 kB\n");
  // In a child: its process id is not the test's, and its effective user id
  // (nobody) is not its real one (root).
  const test::ChildOutcome outcome = test::RunInChild([&]() -> std::string {
    settings::Settings store(path, meminfo);
    if (setresuid(0, test::kNobody, 0) != 0) return test::SkipMark() + "setresuid failed";
    test::SyslogCapture capture;
    store.SetData(Json::Value(7));
    const std::vector<std::string> lines = capture.Texts();
    if (setresuid(0, 0, 0) != 0) return "cannot take root back";
    const std::string identity =
        " (" + std::to_string(getpid()) + ", " + std::to_string(test::kNobody) + ") ";
    if (lines.size() != 1) return "expected one failure line, got " + std::to_string(lines.size());
    if (lines[0].find(identity) == std::string::npos) {
      return "the line " + lines[0] + " does not name" + identity;
    }
    return "";
  });
  if (outcome.skipped) GTEST_SKIP() << outcome.message;
  EXPECT_EQ(outcome.message, "");
}

}  // namespace
}  // namespace vexora
