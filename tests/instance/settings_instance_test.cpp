// Settings::Instance() on its fixed paths, "/var/packages/Vexora/etc/settings"
// and "/proc/meminfo". The store is a function-local static that a process
// can build only once, so every case runs in a child of its own, inside a
// private mount namespace where a tmpfs hides the real package folder and a
// fixture is bind-mounted over /proc/meminfo. Nothing outside the namespace
// is touched.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "child_process.h"
#include "syslog_capture.h"
#include "temp_dir.h"
#include "vexora/error.h"
#include "vexora/json_io.h"
#include "vexora/settings.h"

namespace vexora {
namespace {

using settings::Settings;
using test::ChildChecks;
using test::ChildOutcome;
using test::ErrnoText;
using test::FileExists;
using test::ReadFile;
using test::RunInChild;
using test::SkipMark;
using test::SyslogCapture;
using test::WriteFile;

// Used only inside the children, once the tmpfs covers the folder. The first test checks that
// Instance() has this same path.
const std::string kPath = "/var/packages/Vexora/etc/settings";

std::string Meminfo(long long total_kb) {
  return "MemTotal:       " + std::to_string(total_kb) + " kB\nMemFree:          65536 kB\n";
}

class InstanceTest : public ::testing::Test {
 protected:
  // Runs `body` in a child whose view of the system has an empty
  // "/var/packages/Vexora/etc" on a tmpfs and `meminfo` as /proc/meminfo.
  ChildOutcome RunInPackageNamespace(const std::string& meminfo,
                                     const std::function<std::string()>& body) {
    // Written before the child starts, since a bind mount needs an existing source; dir_ keeps it
    // until the test ends.
    const std::string fixture = dir_.File("meminfo");
    WriteFile(fixture, meminfo);
    // The child answers with a string: empty for a pass, one that begins with SkipMark() for a
    // skip, anything else for a failure.
    return RunInChild([&]() -> std::string {
      const std::string skip = test::EnterPrivateMountNamespace();
      if (!skip.empty()) return skip;
      // The fixture goes in first: the tmpfs below may hide its folder.
      if (mount(fixture.c_str(), "/proc/meminfo", nullptr, MS_BIND, nullptr) != 0) {
        return SkipMark() + "cannot bind-mount over /proc/meminfo: " + ErrnoText(errno);
      }
      // Without this check, a mount that did not take effect would let the machine's own memory
      // size decide the defaults.
      if (ReadFile("/proc/meminfo") != meminfo) return "/proc/meminfo is not the fixture";
      const std::string failure = test::EnterPrivatePackageDir();
      if (!failure.empty()) return failure;
      // The mounts and file reads above may leave an errno behind; the retry test expects it to be
      // 0 after a failed load.
      errno = 0;
      return body();
    });
  }

  void ExpectPasses(const ChildOutcome& outcome) {
    // GTEST_SKIP returns from this helper only, so a test that goes on after calling it has to ask
    // IsSkipped() itself.
    if (outcome.skipped) GTEST_SKIP() << outcome.message;
    EXPECT_EQ(outcome.message, "");
  }

  test::TempDir dir_;
};

TEST_F(InstanceTest, FirstUseBuildsAndLoadsOnceAndEveryCallReturnsIt) {
  ExpectPasses(RunInPackageNamespace(Meminfo(1048576), [] {
    ChildChecks checks;
    // The filter is false against a default of true, and "extra" is no default, so both show that
    // the file was read.
    const std::string text = R"({"enable_keyword_filter":false,"extra":1})";
    WriteFile(kPath, text);
    SyslogCapture capture;
    Settings& first = Settings::Instance();
    checks.Expect(first.path() == kPath, "path " + first.path());
    // The file's false wins over the default, and the two keys it lacks are filled in as true,
    // 1048576 kB being just enough memory. JsonCpp keeps members sorted by name, which fixes the
    // order of this text.
    checks.Expect(JsonToString(first.GetData()) ==
                      R"({"enable_cppjieba_dict":true,"enable_keyword_filter":false,)"
                      R"("enable_preload_indices":true,"extra":1})",
                  "loaded " + JsonToString(first.GetData()));
    // The defaults are added in memory only; the file keeps its bytes until a Save.
    checks.Expect(ReadFile(kPath) == text, "loading wrote the file");

    // A later call neither builds nor loads again.
    WriteFile(kPath, R"({"enable_keyword_filter":true})");
    Settings& second = Settings::Instance();
    checks.Expect(&first == &second, "two calls returned two objects");
    // The new text says true and has no "extra", so false here and 1 below can only come from the
    // first load.
    checks.Expect(!second.Get<bool>("enable_keyword_filter"), "the file was read again");
    checks.Expect(second.Get<int>("extra") == 1, "the document changed");
    checks.Expect(capture.Lines().empty(), "a line was logged");
    return checks.failures();
  }));
}

TEST_F(InstanceTest, WithoutAFileTheDefaultsComeFromProcMeminfo) {
  // The two sides of the limit: 1048576 kB (1024 * 1024, 1 GiB) turns preloading and the
  // dictionary on, and one kB less turns both off.
  for (const long long total_kb : {1048576LL, 1048575LL}) {
    const bool large = total_kb >= 1048576;
    ExpectPasses(RunInPackageNamespace(Meminfo(total_kb), [&] {
      ChildChecks checks;
      Settings& store = Settings::Instance();
      checks.Expect(store.GetData().size() == 3, "not the three defaults");
      checks.Expect(store.Get<bool>("enable_keyword_filter"), "enable_keyword_filter");
      checks.Expect(store.Get<bool>("enable_preload_indices") == large, "enable_preload_indices");
      checks.Expect(store.Get<bool>("enable_cppjieba_dict") == large, "enable_cppjieba_dict");
      checks.Expect(!FileExists(kPath), "loading created the file");
      store.Save();
      // Save writes the styled form, so the compact text of JsonToString would not match.
      checks.Expect(ReadFile(kPath) == JsonToStyledString(store.GetData()),
                    "Save did not write the document");
      return checks.failures();
    }));
    // A skip for want of rights would only repeat for the second size.
    if (HasFatalFailure() || IsSkipped()) return;
  }
}

TEST_F(InstanceTest, FailedConstructionIsRetriedAndReadsTheFileAnew) {
  ExpectPasses(RunInPackageNamespace(Meminfo(2097152), [] {
    ChildChecks checks;
    // Cut off after the comma, with no closing brace, so the strict reader refuses it.
    WriteFile(kPath, R"({"enable_keyword_filter": false,)");
    // A function-local static whose constructor throws stays unbuilt, and the next call runs the
    // constructor again. The second round shows that this failure is reported just like the first.
    for (int attempt = 1; attempt <= 2; ++attempt) {
      const std::string what = "attempt " + std::to_string(attempt) + ": ";
      // A new capture for each attempt, so that the count of one line covers that attempt alone.
      SyslogCapture capture;
      checks.ExpectError([] { Settings::Instance(); }, Error::LOAD_SETTINGS_ERROR, what);
      const auto lines = capture.Texts();
      checks.Expect(
          lines.size() == 1 &&
              test::IsFailureLine(lines[0], "settings.cpp", "Load",
                                  "Failed [!data_.fromFile(path_)], reason: Load settings error"),
          what + "not the one Load line");
      // Refused text is no system error, so errno should still be the 0 it was when the body
      // began.
      checks.Expect(errno == 0, what + "errno " + ErrnoText(errno));
    }

    WriteFile(kPath, R"({"enable_keyword_filter": false})");
    Settings& store = Settings::Instance();
    // False can only come from the repaired file, as the default is true. The next check relies on
    // 2097152 kB being above the limit, which makes the missing key true.
    checks.Expect(!store.Get<bool>("enable_keyword_filter"), "the repaired file was not read");
    checks.Expect(store.Get<bool>("enable_preload_indices"), "the defaults were not applied");
    // Once a construction has succeeded the static is built, and the retries end.
    checks.Expect(&Settings::Instance() == &store, "the next call built another store");
    return checks.failures();
  }));
}

}  // namespace
}  // namespace vexora
