// LoadError, the store's Error 1200, carries why the file did not load.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "syslog_capture.h"
#include "temp_dir.h"
#include "vexora/error.h"
#include "vexora/settings.h"

namespace vexora {
namespace {

using test::TempDir;
using test::WriteFile;

// The store's 1200 is a LoadError: caught as an Error it is what it always
// was, line and all; caught as a LoadError it says why.
TEST(LoadError, CarriesWhyTheStoreDidNotLoad) {
  TempDir dir;
  const std::string path = dir.File("settings");
  WriteFile(path, "{\"a\": 1,\n  \"b\" 2}");
  test::SyslogCapture capture;
  try {
    settings::Settings store(path, "/proc/meminfo");
    FAIL() << "the store loaded";
  } catch (const settings::LoadError& e) {
    EXPECT_EQ(e.code(), Error::LOAD_SETTINGS_ERROR);
    EXPECT_STREQ(e.what(), "Load settings error");
    EXPECT_EQ(e.failure().line, 2u);
    EXPECT_EQ(e.failure().column, 7u);
    EXPECT_EQ(e.failure().reason, "not valid JSON: ':' expected at offset 15");
  }
  ASSERT_EQ(capture.Texts().size(), 1u);
  EXPECT_TRUE(test::IsFailureLine(capture.Texts()[0], "settings.cpp", "Load",
                                  "Failed [!data_.fromFile(path_)], reason: Load settings error"))
      << capture.Texts()[0];

  // Unreadable for a reason of the system's: its errno.
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  try {
    settings::Settings store(path, "/proc/meminfo");
    FAIL() << "the store loaded a directory";
  } catch (const Error& e) {
    const auto* load = dynamic_cast<const settings::LoadError*>(&e);
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->failure().error, EISDIR);
  }
}

}  // namespace
}  // namespace vexora
