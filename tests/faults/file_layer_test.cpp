// The file layer at its edges: where a file can be, answers of the system
// that a correct caller must take in its stride, and a file that changes
// while it is read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "child_process.h"
#include "sys_call_hooks.h"
#include "syslog_capture.h"
#include "temp_dir.h"
#include "vexora/error.h"
#include "vexora/json_io.h"
#include "vexora/settings.h"

namespace vexora {
namespace {

using faults::Fault;
using faults::SysCallHooks;
using faults::SysEvent;
using test::ChildChecks;
using test::ChildOutcome;
using test::FileExists;
using test::ReadFile;
using test::RunInChild;
using test::SkipMark;
using test::TempDir;
using test::WriteFile;

const char kOld[] = "{\"old\": true}\n";

JsonChange SetA() {
  return [](Json::Value& document) {
    document["a"] = 1;
    return true;
  };
}

// The path's directory is "." for a bare name and "/" for a file in the
// root: the lock file, the temporary file and the directory sync must all
// be made there, not in a directory called "".
TEST(FileLayer, ABareNameAndAFileInTheRootAreWrittenWhereTheyAre) {
  TempDir dir;
  const std::string dir_path = dir.path();
  const ChildOutcome bare = RunInChild([&] {
    ChildChecks checks;
    checks.Expect(chdir(dir_path.c_str()) == 0, "chdir");
    const JsonUpdateResult result = UpdateJsonFile("settings", SetA());
    checks.Expect(result.status == JsonUpdateStatus::kWritten && result.error == 0,
                  "the update of a bare name: " + result.detail);
    settings::Settings store("settings", "/proc/meminfo");
    Json::Value change;
    change["b"] = 2;
    store.SetData(change);
    checks.Expect(store.Save(), "the save of a bare name");
    return checks.failures();
  });
  EXPECT_EQ(bare.message, "");
  Json::Value written;
  ASSERT_TRUE(ReadJsonFile(dir.File("settings"), written));
  EXPECT_EQ(written["a"], 1);
  EXPECT_EQ(written["b"], 2);
  EXPECT_TRUE(FileExists(dir.File("settings.lock")));

  TempDir root;
  const std::string root_path = root.path();
  const ChildOutcome in_root = RunInChild([&] {
    if (chroot(root_path.c_str()) != 0 || chdir("/") != 0) {
      return SkipMark() + "cannot chroot: " + std::strerror(errno);
    }
    ChildChecks checks;
    const JsonUpdateResult result = UpdateJsonFile("/settings", SetA());
    checks.Expect(result.status == JsonUpdateStatus::kWritten && result.error == 0,
                  "the update of /settings: " + result.detail);
    return checks.failures();
  });
  if (in_root.skipped) GTEST_SKIP() << in_root.message;
  EXPECT_EQ(in_root.message, "");
  EXPECT_EQ(root.Names(), (std::vector<std::string>{"settings", "settings.lock"}));
}

// A link planted at the lock file's place, pointing nowhere, is neither
// followed (creating a file where the link says) nor waited on.
TEST(FileLayer, ADanglingLinkAtTheLockFileIsRefusedAtOnce) {
  TempDir dir;
  const std::string path = dir.File("settings");
  ASSERT_EQ(symlink(dir.File("elsewhere").c_str(), JsonLockPath(path).c_str()), 0);
  const JsonUpdateResult result = UpdateJsonFile(path, SetA());
  EXPECT_EQ(result.status, JsonUpdateStatus::kCannotLock);
  EXPECT_EQ(result.error, ELOOP);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"settings.lock"});
}

// The index of the first (or the last) call named `call` in the clean
// record of an update of `path`, which then holds kOld again.
std::size_t IndexOf(const std::string& path, const std::string& call, bool last) {
  // A first update makes the lock file and a second the previous version,
  // which every later one then finds: the directory holds the same names
  // in the recorded update and in the one that repeats it.
  for (int i = 0; i < 2; ++i) {
    WriteFile(path, kOld);
    EXPECT_EQ(UpdateJsonFile(path, SetA()).status, JsonUpdateStatus::kWritten);
  }
  WriteFile(path, kOld);
  std::size_t index = SIZE_MAX;
  {
    SysCallHooks hooks;
    EXPECT_EQ(UpdateJsonFile(path, SetA()).status, JsonUpdateStatus::kWritten);
    const std::vector<SysEvent>& events = hooks.events();
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].call == call && (last || index == SIZE_MAX)) index = i;
    }
  }
  WriteFile(path, kOld);
  EXPECT_NE(index, SIZE_MAX) << "no " << call << " in an update";
  return index;
}

// File systems that cannot sync a directory answer EINVAL: the rename is
// then as durable as that file system makes it, and the save has done all
// it can. Any other error of that sync is reported.
TEST(FileLayer, ADirectorySyncThatIsNotSupportedIsNoFailure) {
  TempDir dir;
  const std::string path = dir.File("settings");
  const std::size_t dir_sync = IndexOf(path, "fsync", true);
  struct Row {
    int error;
    int reported;
  };
  for (const Row row : {Row{EINVAL, 0}, Row{EIO, EIO}}) {
    WriteFile(path, kOld);
    JsonUpdateResult result;
    {
      SysCallHooks hooks;
      hooks.Inject(dir_sync, Fault::kFail, row.error);
      result = UpdateJsonFile(path, SetA());
      ASSERT_TRUE(hooks.fired());
    }
    EXPECT_EQ(result.status, JsonUpdateStatus::kWritten) << row.error;
    EXPECT_EQ(result.error, row.reported) << row.error;
    EXPECT_NE(ReadFile(path), kOld);
  }
  // The store's save logs nothing for it either. Its record (a twin's,
  // from the same file) tells where its directory sync comes.
  Json::Value change;
  change["a"] = 1;
  const auto saved_store = [&] {
    WriteFile(path, kOld);
    auto store = std::make_unique<settings::Settings>(path, "/proc/meminfo");
    store->SetData(change);
    return store;
  };
  std::size_t store_sync = SIZE_MAX;
  {
    const auto twin = saved_store();
    SysCallHooks hooks;
    twin->Save();
    for (std::size_t i = 0; i < hooks.events().size(); ++i) {
      if (hooks.events()[i].call == "fsync") store_sync = i;
    }
  }
  const auto store = saved_store();
  test::SyslogCapture capture;
  {
    SysCallHooks hooks;
    hooks.Inject(store_sync, Fault::kFail, EINVAL);
    EXPECT_TRUE(store->Save());
    EXPECT_TRUE(hooks.fired());
  }
  EXPECT_EQ(capture.Texts(), std::vector<std::string>{});
}

// A write that answers 0 for a non-empty buffer has taken nothing and
// would take nothing again: an error (ENOSPC), with the old file kept.
TEST(FileLayer, AWriteThatTakesNothingIsAnErrorNotALoop) {
  TempDir dir;
  const std::string path = dir.File("settings");
  const std::size_t write = IndexOf(path, "write", false);
  JsonUpdateResult result;
  {
    SysCallHooks hooks;
    hooks.Inject(write, Fault::kNothing);
    result = UpdateJsonFile(path, SetA());
    ASSERT_TRUE(hooks.fired());
  }
  EXPECT_EQ(result.status, JsonUpdateStatus::kCannotWrite);
  EXPECT_EQ(result.error, ENOSPC);
  EXPECT_EQ(ReadFile(path), kOld);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"settings", "settings.lock", "settings.prev"}));
}

// Where no hard link can be made (a file system without them, the kernel's
// protected_hardlinks rule, a file at its link limit, another mount), the
// previous version is a copy of the replaced file, with its permission
// bits. Any other failure of the link refuses the update: the file as it
// was, no previous version and no temporary name.
TEST(FileLayer, WithoutHardLinksThePreviousVersionIsACopy) {
  struct Row {
    int error;
    bool copied;
  };
  for (const Row row :
       {Row{EPERM, true}, Row{ENOTSUP, true}, Row{ENOSYS, true}, Row{EMLINK, true},
        Row{EXDEV, true}, Row{EIO, false}, Row{ENOSPC, false}, Row{EDQUOT, false}}) {
    TempDir dir;
    const std::string path = dir.File("settings");
    WriteFile(path, kOld);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    JsonUpdateResult result;
    {
      SysCallHooks hooks;
      hooks.RefuseEvery("linkat", row.error);
      result = UpdateJsonFile(path, SetA());
    }
    const std::string prev = JsonPreviousPath(path);
    if (row.copied) {
      EXPECT_EQ(result.status, JsonUpdateStatus::kWritten) << row.error << " " << result.detail;
      EXPECT_EQ(result.error, 0) << row.error;
      EXPECT_NE(ReadFile(path), kOld) << row.error;
      EXPECT_EQ(ReadFile(prev), kOld) << row.error;
      struct stat st {};
      EXPECT_EQ(stat(prev.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u) << row.error;
      EXPECT_EQ(dir.Names(),
                (std::vector<std::string>{"settings", "settings.lock", "settings.prev"}));
    } else {
      EXPECT_EQ(result.status, JsonUpdateStatus::kCannotWrite) << row.error;
      EXPECT_EQ(result.error, row.error);
      EXPECT_EQ(ReadFile(path), kOld) << row.error;
      EXPECT_EQ(dir.Names(), (std::vector<std::string>{"settings", "settings.lock"}));
    }
  }
}

// A load that fails never writes: neither the settings file nor anything
// beside it (no PATH.prev, no temporary or lock file), whatever made it
// fail. Every call it makes is one that only reads.
TEST(FileLayer, ALoadThatFailsWritesNothing) {
  TempDir dir;
  const std::string path = dir.File("settings");
  const std::string meminfo = test::DataPath("meminfo/sample-1.txt");
  const auto read_only = [](const SysEvent& e) {
    if (e.call == "open" || e.call == "openat") {
      return (e.flags & (O_ACCMODE | O_CREAT | O_TRUNC)) == O_RDONLY;
    }
    return e.call == "read" || e.call == "fstat" || e.call == "stat" || e.call == "lstat" ||
           e.call == "access" || e.call == "close";
  };
  struct Row {
    const char* name;
    const char* text;  // the file's text; null for a directory at the path
  };
  for (const Row row : {Row{"not JSON", "{\"a\": 1,}"}, Row{"not an object", "[1]"},
                        Row{"empty", ""}, Row{"a directory", nullptr}}) {
    if (row.text != nullptr) {
      WriteFile(path, row.text);
    } else {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    WriteFile(JsonPreviousPath(path), kOld);
    const std::vector<std::string> names = dir.Names();
    test::SyslogCapture capture;
    std::vector<SysEvent> events;
    {
      SysCallHooks hooks;
      EXPECT_THROW(settings::Settings(path, meminfo), Error) << row.name;
      events = hooks.events();
    }
    for (const SysEvent& e : events) {
      EXPECT_TRUE(read_only(e)) << row.name << ": " << e.call << " " << e.path;
    }
    EXPECT_EQ(dir.Names(), names) << row.name;
    EXPECT_EQ(ReadFile(JsonPreviousPath(path)), kOld) << row.name;
    if (row.text != nullptr) {
      EXPECT_EQ(ReadFile(path), row.text) << row.name;
      ASSERT_EQ(unlink(path.c_str()), 0);
    } else {
      ASSERT_EQ(rmdir(path.c_str()), 0);
    }
  }
}

// The size a file had when it was opened is only where reading starts: a
// file rewritten longer in place while it is read is read to its end.
TEST(FileLayer, AFileThatGrowsWhileItIsReadIsReadToItsEnd) {
  TempDir dir;
  const std::string path = dir.File("settings");
  WriteFile(path, "{\"a\": 1}");
  const std::string longer = "{\"a\": 1, \"b\": \"" + std::string(10000, 'x') + "\"}";
  Json::Value value;
  {
    SysCallHooks hooks;
    bool grown = false;
    hooks.BeforeEachRead([&](int) {
      if (grown) return;
      grown = true;
      const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);  // the same inode
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, longer.data(), longer.size()), static_cast<ssize_t>(longer.size()));
      close(fd);
    });
    ASSERT_TRUE(ReadJsonFile(path, value));
  }
  EXPECT_EQ(value["b"].asString().size(), 10000u);
}

}  // namespace
}  // namespace vexora
