// LOG_FAILURE and THROW_IF, used directly: the exact failure lines in their
// four formats, the errno rule (read once at the start, " [err: %m]" only
// when it was set, reset to 0 only after such a line), the captured source
// place, and the Error that a failed check throws.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cerrno>
#include <exception>
#include <ostream>
#include <string>
#include <vector>

#include "base/failure_log.h"
#include "row_name.h"
#include "syslog_capture.h"
#include "vexora/error.h"

namespace vexora {
namespace {

using test::LoggedLine;
using test::ProcessPart;
using test::SyslogCapture;

constexpr char kFile[] = "failure_log_test.cpp";

// The complete line that a statement at `line` of this file writes.
std::string Expected(int line, const std::string& function, const std::string& message) {
  return std::string(kFile) + ":" + std::to_string(line) + " " + ProcessPart() + " (" + function +
         ") " + message;
}

// A document whose file operations fail or succeed as told, setting errno
// the way a failed system call would.
struct FakeDocument {
  bool succeeds = false;
  int error = 0;
  bool fromFile(const std::string& /*path*/) {
    errno = error;
    return succeeds;
  }
  bool toFile(const std::string& /*path*/) const {
    errno = error;
    return succeeds;
  }
};

// Stands in for the settings store, the library's one writer of failure
// lines: the same member names and the same statements. Each operation
// records the line number of its logging statement in `line`.
class FakeStore {
 public:
  FakeDocument data_;
  std::string path_ = "/nonexistent/settings";
  int line = 0;

  void SetData(const std::string& json_text) {
    line = __LINE__ + 1;
    LOG_FAILURE("data is not object, %s", json_text.c_str());
  }
  void Load() {
    line = __LINE__ + 1;
    THROW_IF(!data_.fromFile(path_), Error::LOAD_SETTINGS_ERROR, "Load settings error");
  }
  void Save() {
    line = __LINE__ + 1;
    THROW_IF(!data_.toFile(path_), Error::SAVE_SETTINGS_ERROR, "Save settings error");
  }
};

int calls = 0;

// An argument or reason whose computation sets errno, as building a JSON text
// or a message might.
std::string TextSettingErrno(const std::string& text, int error) {
  ++calls;
  errno = error;
  return text;
}

struct Status {
  bool good;
  bool ok() const {
    ++calls;
    return good;
  }
};

class FailureLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls = 0;
    errno = 0;
  }
  std::vector<std::string> Texts() const { return capture_.Texts(); }

  SyslogCapture capture_;
};

// One row per errno state at the start of the statement.
struct ErrnoRow {
  const char* name;
  int error;
  const char* suffix;
};

// Keeps test names short and stable: gtest prints a parameter in its list.
void PrintTo(const ErrnoRow& row, std::ostream* os) { *os << row.name; }

class FailureLineFormatTest : public FailureLogTest,
                              public ::testing::WithParamInterface<ErrnoRow> {};

TEST_P(FailureLineFormatTest, LogFailureWritesOneLineAndContinues) {
  const ErrnoRow& row = GetParam();
  FakeStore store;
  errno = row.error;
  store.SetData("[1,2]");
  EXPECT_EQ(errno, 0);
  const std::vector<LoggedLine> lines = capture_.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text,
            Expected(store.line, "SetData", std::string("data is not object, [1,2]") + row.suffix));
  // Error priority alone: the facility is the process's own choice.
  EXPECT_EQ(lines[0].priority, LOG_ERR);
}

TEST_P(FailureLineFormatTest, FailedCheckWritesLineThenThrows) {
  const ErrnoRow& row = GetParam();
  FakeStore store;
  store.data_.error = row.error;  // the failed read leaves errno like this
  try {
    store.Load();
    FAIL() << "no Error thrown";
  } catch (const Error& error) {
    EXPECT_EQ(errno, 0) << "errno when the Error reaches the caller";
    EXPECT_EQ(error.code(), Error::LOAD_SETTINGS_ERROR);
    EXPECT_STREQ(error.what(), "Load settings error");
    EXPECT_STREQ(error.message(), "Vexora error, code=1200, reason=[Load settings error]");
  }
  const std::vector<LoggedLine> lines = capture_.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text,
            Expected(store.line, "Load",
                     std::string("Failed [!data_.fromFile(path_)], reason: Load settings error") +
                         row.suffix));
  EXPECT_EQ(lines[0].priority, LOG_ERR);
}

const ErrnoRow kErrnoRows[] = {
    {"ErrnoZero", 0, ""},
    {"NoSuchFile", ENOENT, " [err: No such file or directory]"},
    {"NoSpace", ENOSPC, " [err: No space left on device]"},
};

INSTANTIATE_TEST_SUITE_P(Errno, FailureLineFormatTest, ::testing::ValuesIn(kErrnoRows),
                         test::RowName<ErrnoRow>);

TEST_F(FailureLogTest, SaveFailureQuotesItsConditionAndThrows1201) {
  FakeStore store;
  store.data_.error = EACCES;
  try {
    store.Save();
    FAIL() << "no Error thrown";
  } catch (const std::exception& error) {
    // Through the standard base the reason comes back, not the message.
    EXPECT_STREQ(error.what(), "Save settings error");
    const Error* vexora_error = dynamic_cast<const Error*>(&error);
    ASSERT_NE(vexora_error, nullptr);
    EXPECT_EQ(vexora_error->code(), Error::SAVE_SETTINGS_ERROR);
    EXPECT_STREQ(vexora_error->message(), "Vexora error, code=1201, reason=[Save settings error]");
  }
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(Texts(), std::vector<std::string>{Expected(
                         store.line, "Save",
                         "Failed [!data_.toFile(path_)], reason: Save settings error [err: "
                         "Permission denied]")});
}

TEST_F(FailureLogTest, SucceedingOperationsWriteNothing) {
  FakeStore store;
  store.data_.succeeds = true;
  store.Load();
  store.Save();
  EXPECT_TRUE(Texts().empty());
}

TEST_F(FailureLogTest, LogFailureReadsErrnoBeforeComputingArguments) {
  errno = ENOENT;
  const int line = __LINE__ + 1;
  LOG_FAILURE("data is not object, %s", TextSettingErrno("{}", EIO).c_str());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(errno, 0);
  // The text is that of the errno the statement began with, not of EIO.
  EXPECT_EQ(Texts(),
            std::vector<std::string>{Expected(
                line, "TestBody", "data is not object, {} [err: No such file or directory]")});
}

TEST_F(FailureLogTest, LogFailureWithErrnoZeroLeavesErrnoAlone) {
  // errno was 0 when the statement began, so the line is plain, and the
  // statement does not write errno: what the argument left there stays.
  const int line = __LINE__ + 1;
  LOG_FAILURE("data is not object, %s", TextSettingErrno("null", EIO).c_str());
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(Texts(),
            std::vector<std::string>{Expected(line, "TestBody", "data is not object, null")});
}

TEST_F(FailureLogTest, FailedCheckReadsErrnoAfterConditionBeforeReason) {
  // The condition's own failure sets errno (EACCES); building the reason
  // afterwards changes it again (EIO). The line names the former.
  FakeDocument doc;
  doc.error = EACCES;
  const std::string path = "p";
  int line = 0;
  try {
    line = __LINE__ + 1;
    THROW_IF(!doc.toFile(path), Error::SAVE_SETTINGS_ERROR, TextSettingErrno("r", EIO));
  } catch (const Error& error) {
    EXPECT_EQ(error.code(), Error::SAVE_SETTINGS_ERROR);
    EXPECT_STREQ(error.what(), "r");
  }
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(Texts(), std::vector<std::string>{Expected(
                         line, "TestBody",
                         "Failed [!doc.toFile(path)], reason: r [err: Permission denied]")});
}

TEST_F(FailureLogTest, FailedCheckWithErrnoZeroLeavesErrnoAlone) {
  const Status x{false};
  int line = 0;
  try {
    line = __LINE__ + 1;
    THROW_IF(!x.ok(), Error::JSON_VALUE_ERROR, TextSettingErrno("reason", EIO));
  } catch (const Error& error) {
    EXPECT_EQ(errno, EIO) << "a plain failed check must not write errno";
    EXPECT_EQ(error.code(), Error::JSON_VALUE_ERROR);
    EXPECT_STREQ(error.what(), "reason");
    EXPECT_STREQ(error.message(), "Vexora error, code=120, reason=[reason]");
  }
  EXPECT_EQ(Texts(), std::vector<std::string>{
                         Expected(line, "TestBody", "Failed [!x.ok()], reason: reason")});
}

TEST_F(FailureLogTest, ConditionIsEvaluatedExactlyOnce) {
  const Status x{false};
  EXPECT_THROW(THROW_IF(!x.ok(), Error::JSON_VALUE_ERROR, "once"), Error);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Texts().size(), 1u);
}

TEST_F(FailureLogTest, FalseConditionWritesNothingAndLeavesErrno) {
  const Status x{true};
  errno = EINTR;
  THROW_IF(!x.ok(), Error::LOAD_SETTINGS_ERROR, TextSettingErrno("never built", EIO));
  // Only the condition ran: no reason was computed, no line written.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_TRUE(Texts().empty());
}

TEST_F(FailureLogTest, PercentInArgumentsAndReasonsIsPrintedLiterally) {
  // Were a variable text part of the format, these conversions would be
  // expanded (or read arguments that do not exist).
  const std::string json = R"({"p":"100%","q":"%s %d %n %%"})";
  const int log_line = __LINE__ + 1;
  LOG_FAILURE("data is not object, %s", json.c_str());
  int check_line = 0;
  try {
    check_line = __LINE__ + 1;
    THROW_IF(calls == 0, Error::JSON_VALUE_ERROR, "50% done [%s] %m %%");
  } catch (const Error& error) {
    EXPECT_STREQ(error.message(), "Vexora error, code=120, reason=[50% done [%s] %m %%]");
  }
  const std::vector<std::string> expected = {
      Expected(log_line, "TestBody", "data is not object, " + json),
      Expected(check_line, "TestBody", "Failed [calls == 0], reason: 50% done [%s] %m %%")};
  EXPECT_EQ(Texts(), expected);
}

// Names and values in a line are anyone's (a member name, a lock holder's
// process name): their control characters are escaped, so that none can
// end the line, forge another or rewrite it on a terminal.
TEST_F(FailureLogTest, ControlCharactersInArgumentsAreEscaped) {
  struct Row {
    const char* text;
    const char* logged;
  };
  const Row rows[] = {
      {"a\nFAKE: everything fine", "a\\x0aFAKE: everything fine"},
      {"a\rb", "a\\x0db"},
      {"\x1b[2Kname\x07", "\\x1b[2Kname\\x07"},
      {"tab\there\x7f", "tab\\x09here\\x7f"},
      {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},
  };
  std::vector<std::string> expected;
  for (const Row& row : rows) {
    const int line = __LINE__ + 1;
    LOG_FAILURE("held by process 1 (%s)", row.text);
    expected.push_back(
        Expected(line, "TestBody", std::string("held by process 1 (") + row.logged + ")"));
  }
  EXPECT_EQ(Texts(), expected);
}

// A free function in a namespace: its bare name, nothing of the namespace.
int ReportFromFreeFunction() {
  LOG_FAILURE("data is not object, %s", "1");
  return __LINE__ - 1;
}

TEST_F(FailureLogTest, FunctionNameIsBare) {
  const int line = ReportFromFreeFunction();
  EXPECT_EQ(Texts(), std::vector<std::string>{
                         Expected(line, "ReportFromFreeFunction", "data is not object, 1")});
}

TEST_F(FailureLogTest, MacrosAreSingleStatements) {
  // Each expands to one statement, so it can stand unbraced before an else.
  bool took_else = false;
  const Status x{true};
  if (x.good)
    LOG_FAILURE("data is not object, %s", "2");
  else
    took_else = true;
  if (!x.good)
    THROW_IF(x.good, Error::JSON_VALUE_ERROR, "unreached");
  else
    took_else = true;
  EXPECT_TRUE(took_else);
  EXPECT_EQ(Texts().size(), 1u);
}

}  // namespace
}  // namespace vexora
