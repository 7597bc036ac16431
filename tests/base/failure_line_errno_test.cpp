// The failure-line macros that take their errno from the caller (a
// Result's error) instead of from errno: the same line as the errno-reading
// macros would write, whatever errno holds, and errno left as the rule of
// each says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "base/failure_log.h"
#include "syslog_capture.h"
#include "temp_dir.h"
#include "vexora/error.h"
#include "vexora/settings.h"

namespace vexora {
namespace {

using test::ProcessPart;
using test::SyslogCapture;

std::string Expected(int line, const std::string& function, const std::string& message) {
  return "failure_line_errno_test.cpp:" + std::to_string(line) + " " + ProcessPart() + " (" +
         function + ") " + message;
}

// An argument whose computation sets errno, as building a message might.
std::string SetsErrno(const std::string& text, int error) {
  errno = error;
  return text;
}

// One row per pair of the number given and the errno the caller has.
struct Row {
  int given;
  int caller_errno;
  const char* suffix;  // what the line ends with
};
constexpr Row kRows[] = {
    {ENOENT, 0, " [err: No such file or directory]"},
    {ENOENT, EAGAIN, " [err: No such file or directory]"},
    {0, EAGAIN, ""},
    {0, 0, ""},
};

TEST(FailureLineErrnoTest, LogNamesTheGivenNumberAndLeavesErrno) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::to_string(row.given) + " given, errno " + std::to_string(row.caller_errno));
    SyslogCapture capture;
    errno = row.caller_errno;
    const int line = __LINE__ + 1;
    LOG_FAILURE_ERRNO(row.given, "settings file %s", SetsErrno("p", EIO).c_str());
    EXPECT_EQ(errno, row.caller_errno);
    EXPECT_EQ(capture.Texts(), std::vector<std::string>{Expected(
                                   line, "TestBody", std::string("settings file p") + row.suffix)});
  }
}

TEST(FailureLineErrnoTest, LogInNamesTheCallersOperation) {
  SyslogCapture capture;
  errno = EINTR;
  const int line = __LINE__ + 1;
  LOG_FAILURE_ERRNO_IN("Save", EWOULDBLOCK, "%s", "gave up");
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(capture.Texts(), std::vector<std::string>{Expected(
                                 line, "Save", "gave up [err: Resource temporarily unavailable]")});
}

TEST(FailureLineErrnoTest, FailedCheckNamesTheGivenNumberAndClearsErrno) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::to_string(row.given) + " given, errno " + std::to_string(row.caller_errno));
    SyslogCapture capture;
    errno = row.caller_errno;
    int line = 0;
    bool thrown = false;
    try {
      line = __LINE__ + 1;
      THROW_IF_SHOWN_ERRNO(true, row.given, "!data_.toFile(path_)", Error::SAVE_SETTINGS_ERROR,
                           SetsErrno("Save settings error", EIO));
    } catch (const Error& error) {
      thrown = true;
      EXPECT_EQ(error.code(), Error::SAVE_SETTINGS_ERROR);
      EXPECT_STREQ(error.what(), "Save settings error");
      EXPECT_EQ(errno, 0) << "errno when the Error reaches the caller";
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(capture.Texts(),
              std::vector<std::string>{Expected(
                  line, "TestBody",
                  std::string("Failed [!data_.toFile(path_)], reason: Save settings error") +
                      row.suffix)});
  }
}

TEST(FailureLineErrnoTest, FalseConditionWritesNothingAndBuildsNothing) {
  SyslogCapture capture;
  errno = EINTR;
  int built = 0;
  const auto reason = [&built] {
    ++built;
    return std::string("never");
  };
  // errno is EINTR: the condition is false, as a check that holds.
  THROW_ERROR_IF_ERRNO(errno != EINTR, ENOENT, "x", Error(Error::LOAD_SETTINGS_ERROR, reason()));
  EXPECT_EQ(built, 0);
  EXPECT_EQ(errno, EINTR);
  EXPECT_TRUE(capture.Texts().empty());
}

// The store's pointer lines name no errno, whatever a caller left in errno
// before the call (SetData's line, by contrast, names the caller's errno,
// as it always has), and each call leaves errno as it was.
TEST(FailureLineErrnoTest, ThePointerLinesNameNoStaleErrno) {
  test::TempDir dir;
  settings::Settings store(dir.File("settings"), dir.File("meminfo"));
  struct Case {
    const char* function;
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {"SetAt", [&] { store.SetAt("x", Json::Value(1)); },
       "pointer \"x\" names no member that can be set"},
      {"RemoveAt", [&] { store.RemoveAt(""); }, "pointer \"\" names no member that can be removed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    SyslogCapture capture;
    errno = EAGAIN;
    c.call();
    EXPECT_EQ(errno, EAGAIN);
    const std::vector<std::string> texts = capture.Texts();
    ASSERT_EQ(texts.size(), 1u);
    const std::string end = std::string("(") + c.function + ") " + c.message;
    EXPECT_EQ(texts[0].substr(texts[0].size() - std::min(texts[0].size(), end.size())), end);
  }
}

}  // namespace
}  // namespace vexora
