// A system call that answers -1 without setting errno (a broken FUSE
// server, a seccomp filter returning 0, a shim) has still failed: each such
// failure of a write leaves either the new document, reported as written,
// or the old file untouched, reported as a failure with an error number,
// never a file reported as written that holds anything else.
#include <gtest/gtest.h>
#include <json/value.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sys_call_hooks.h"
#include "temp_dir.h"
#include "vexora/json_io.h"

namespace vexora {
namespace {

using faults::Fault;
using faults::SysCallHooks;

const char kOld[] = "{\"old\": true}\n";

TEST(SilentFailure, ACallFailingWithoutErrnoIsStillAFailure) {
  test::TempDir dir;
  const std::string path = dir.File("settings");
  Json::Value document(Json::objectValue);
  document["new"] = std::string(10000, 'n');
  test::WriteFile(path, kOld);
  std::size_t calls = 0;
  {
    SysCallHooks hooks;
    ASSERT_TRUE(WriteJsonFile(path, document));
    calls = hooks.events().size();
  }
  const std::string written = test::ReadFile(path);
  ASSERT_GT(calls, 0u);
  std::size_t failed = 0;
  for (std::size_t i = 0; i < calls; ++i) {
    test::WriteFile(path, kOld);
    bool ok = false;
    int error = 0;
    std::string call;
    {
      SysCallHooks hooks;
      hooks.Inject(i, Fault::kFail, 0);
      ok = WriteJsonFile(path, document);
      error = errno;
      if (i < hooks.events().size()) call = hooks.events()[i].call;
    }
    const std::string now = test::ReadFile(path);
    SCOPED_TRACE("call " + std::to_string(i) + " (" + call + ") failing without errno");
    if (ok) {
      EXPECT_EQ(now, written) << "reported as written, but the file holds other bytes";
    } else {
      ++failed;
      EXPECT_NE(error, 0) << "a failure without an error number";
      EXPECT_EQ(now, kOld) << "a failed write changed the file";
    }
    if (call == "write" || call == "rename") {
      EXPECT_FALSE(ok) << "the write survived its failure";
    }
  }
  EXPECT_GT(failed, 0u);
}

TEST(SilentFailure, AReadFailingWithoutErrnoIsNoDocument) {
  test::TempDir dir;
  const std::string path = dir.File("settings");
  test::WriteFile(path, "{\"a\": [1, 2, 3], \"b\": \"" + std::string(100000, 'b') + "\"}\n");
  std::size_t first_read = SIZE_MAX;
  {
    SysCallHooks hooks;
    Json::Value ignored;
    ASSERT_TRUE(ReadJsonFile(path, ignored));
    for (std::size_t i = 0; i < hooks.events().size(); ++i) {
      if (hooks.events()[i].call == "read") {
        first_read = i;
        break;
      }
    }
  }
  ASSERT_NE(first_read, SIZE_MAX);
  SysCallHooks failing;
  failing.Inject(first_read, Fault::kFail, 0);
  Json::Value out;
  std::string error;
  EXPECT_FALSE(ReadJsonFile(path, out, &error));
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(error.rfind("cannot read", 0), 0u) << error;
  EXPECT_TRUE(out.isNull());
}

// The directory sync after the rename is the one step that can fail after
// the new document is in place: the write reports success, and the sync's
// error through errno and sync_error; a full success leaves both 0.
TEST(SilentFailure, AFailedDirectorySyncIsReportedBesideTheSuccess) {
  test::TempDir dir;
  const std::string path = dir.File("settings");
  Json::Value document(Json::objectValue);
  document["new"] = true;
  test::WriteFile(path, kOld);
  std::size_t calls = 0;
  {
    SysCallHooks hooks;
    int sync_error = -1;
    errno = EBUSY;
    ASSERT_TRUE(WriteJsonFile(path, document, &sync_error));
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(sync_error, 0);
    calls = hooks.events().size();
  }
  for (const int error : {EIO, ENOSPC, EROFS}) {
    // Each call in turn fails until the one that failed is an fsync after
    // the rename.
    bool found = false;
    for (std::size_t i = 0; i < calls && !found; ++i) {
      test::WriteFile(path, kOld);
      int sync_error = -1;
      bool ok = false;
      int seen = 0;
      {
        SysCallHooks hooks;
        hooks.Inject(i, Fault::kFail, error);
        ok = WriteJsonFile(path, document, &sync_error);
        seen = errno;
        bool renamed = false;
        for (const faults::SysEvent& event : hooks.events()) {
          renamed = renamed || event.call == "rename";
          found = found || (event.injected && event.call == "fsync" && renamed);
        }
      }
      if (!found) continue;
      SCOPED_TRACE(std::strerror(error));
      EXPECT_TRUE(ok);
      EXPECT_EQ(seen, error);
      EXPECT_EQ(sync_error, error);
      Json::Value now;
      ASSERT_TRUE(ReadJsonFile(path, now));
      EXPECT_EQ(now, document);
    }
    EXPECT_TRUE(found) << "no fsync after the rename";
  }
}

}  // namespace
}  // namespace vexora
