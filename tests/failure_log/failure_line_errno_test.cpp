// The failure-line macros that take their errno from the caller (a
// Result's error) instead of from errno: the same line as the errno-reading
// macros would write, whatever errno holds, and errno left as the rule of
// each says.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/failure_log.h"
#include "syslog_capture.h"
#include "vexora/error.h"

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
  THROW_ERROR_IF_ERRNO(false, ENOENT, "x", Error(Error::LOAD_SETTINGS_ERROR, reason()));
  EXPECT_EQ(built, 0);
  EXPECT_EQ(errno, EINTR);
  EXPECT_TRUE(capture.Texts().empty());
}

}  // namespace
}  // namespace vexora
