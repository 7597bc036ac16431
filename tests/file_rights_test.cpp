// The rights around the settings file: what a save keeps of the file it
// replaces (the access ACL, the other extended attributes), who may take
// the file's lock, and how long a save waits for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "expect_error.h"
#include "subprocess.h"
#include "syslog_capture.h"
#include "temp_dir.h"
#include "vexora/error.h"
#include "vexora/json_io.h"
#include "vexora/settings.h"

namespace vexora {
namespace {

using test::BecomeNobody;
using test::ChildChecks;
using test::ChildOutcome;
using test::IsFailureLine;
using test::kNobody;
using test::ReadFile;
using test::RunInChild;
using test::Subprocess;
using test::SyslogCapture;
using test::TempDir;
using test::WriteFile;

// What a program of the acl package prints, or fails the test: the
// package is one of the build's dependencies, and a missing one must not
// pass for a kept ACL.
std::string RunAcl(const std::vector<std::string>& argv) {
  Subprocess child = Subprocess::Exec(argv);
  const test::SubprocessResult result = child.Wait();
  EXPECT_EQ(result.status, 0) << argv[0] << " " << argv.back();
  return result.out;
}

std::string AclOf(const std::string& path) {
  return RunAcl({"/usr/bin/getfacl", "--omit-header", "--absolute-names", path});
}

// Whether the file system of `dir` takes ACLs at all.
bool TakesAcls(const std::string& dir) {
  const std::string probe = dir + "/probe";
  WriteFile(probe, "");
  Subprocess child = Subprocess::Exec({"/usr/bin/setfacl", "-m", "u:nobody:r", probe});
  const bool ok = child.Wait().status == 0;
  unlink(probe.c_str());
  return ok;
}

class FileRightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the acl package every ACL would seem missing: that is a
    // failure, never a skip for the file system's sake.
    ASSERT_EQ(access("/usr/bin/setfacl", X_OK), 0)
        << "/usr/bin/setfacl is missing: install the Debian package acl";
    ASSERT_EQ(access("/usr/bin/getfacl", X_OK), 0)
        << "/usr/bin/getfacl is missing: install the Debian package acl";
    if (!TakesAcls(dir_.path()))
      GTEST_SKIP() << "the file system of " << dir_.path() << " has no ACLs";
    WriteFile(path_, "{\"a\": 1}\n");
    ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  }

  void SetAcl(const std::string& path, const std::string& entries) {
    RunAcl({"/usr/bin/setfacl", "-m", entries, path});
  }

  static Json::Value Changed() {
    Json::Value value;
    value["a"] = 2;
    return value;
  }

  TempDir dir_;
  std::string path_ = dir_.File("settings");
};

// The group bits of a file with an ACL are its mask: a save that copied
// only the bits would drop the named entries and hand the group the mask's
// rights. Every writer goes through the same replacement, the store's
// Save included.
TEST_F(FileRightsTest, ASaveKeepsTheAccessAclAndTheGroupsOwnEntry) {
  SetAcl(path_, "u:nobody:rw,g::r");
  const std::string before = AclOf(path_);
  ASSERT_NE(before.find("user:nobody:rw-"), std::string::npos) << before;

  ASSERT_TRUE(WriteJsonFile(path_, Changed()));
  EXPECT_EQ(AclOf(path_), before);

  settings::Settings store(path_, "/proc/meminfo");
  Json::Value change;
  change["b"] = 1;
  store.SetData(change);
  ASSERT_TRUE(store.Save());
  EXPECT_NE(ReadFile(path_).find("\"b\""), std::string::npos);
  EXPECT_EQ(AclOf(path_), before);
}

// A directory's default ACL is for files that are new; the old file had
// none, and its replacement gets none either.
TEST_F(FileRightsTest, AFileWithoutAclGetsNoneFromTheDirectoryDefault) {
  const std::string before = AclOf(path_);
  RunAcl({"/usr/bin/setfacl", "-d", "-m", "u:nobody:rw", dir_.path()});
  ASSERT_TRUE(WriteJsonFile(path_, Changed()));
  EXPECT_EQ(AclOf(path_), before);
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(FileRightsTest, ASaveKeepsTheFilesOtherExtendedAttributes) {
  const std::string note = "kept by the backup tool";
  if (setxattr(path_.c_str(), "user.origin", note.data(), note.size(), 0) != 0) {
    GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
  }
  ASSERT_TRUE(WriteJsonFile(path_, Changed()));
  std::string value(64, '\0');
  const ssize_t size = getxattr(path_.c_str(), "user.origin", &value[0], value.size());
  ASSERT_GE(size, 0) << std::strerror(errno);
  value.resize(static_cast<std::size_t>(size));
  EXPECT_EQ(value, note);
}

// --- The lock file ------------------------------------------------------------

constexpr gid_t kGroup = 4242;

struct LockRow {
  const char* name;
  bool file_exists;
  uid_t file_owner;
  gid_t file_group;
  mode_t file_mode;  // of the file, or of the directory when there is none
  mode_t lock_mode;  // the lock file's after a save
};

// flock needs only a read-only descriptor: a lock file that others could
// open would let any local user block every save. It follows the file's
// owner and group, and only those who may write the file may open it.
TEST(LockFile, FollowsTheFilesOwnerAndShutsOutOthers) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files to other users needs root";
  const LockRow rows[] = {
      {"a file of another user", true, kNobody, kNobody, 0644, 0600},
      {"a file its group may write", true, 0, kGroup, 0660, 0660},
      {"a file its group may only read", true, kNobody, kGroup, 0640, 0600},
      {"no file, a directory its group may write", false, 0, 0, 0770, 0660},
      {"no file, a directory of the owner's", false, 0, 0, 0755, 0600},
  };
  for (const LockRow& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string path = dir.File("settings");
    if (row.file_exists) {
      WriteFile(path, "{\"a\": 1}\n");
      ASSERT_EQ(chown(path.c_str(), row.file_owner, row.file_group), 0);
      ASSERT_EQ(chmod(path.c_str(), row.file_mode), 0);
    } else {
      ASSERT_EQ(chmod(dir.path().c_str(), row.file_mode), 0);
    }
    const mode_t mask = umask(0);  // must not widen, nor narrow, the lock's rights
    settings::Settings store(path, "/proc/meminfo");
    ASSERT_TRUE(store.Save());
    umask(mask);
    struct stat lock {};
    ASSERT_EQ(stat(JsonLockPath(path).c_str(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 07777, row.lock_mode) << std::oct << (lock.st_mode & 07777);
    EXPECT_EQ(lock.st_uid, row.file_exists ? row.file_owner : 0u);
    EXPECT_EQ(lock.st_gid, row.file_exists ? row.file_group : getegid());
  }
}

// A lock file from before (mode 0644) is put right by the next writer that
// may: after it, another user cannot open it to hold the lock.
TEST(LockFile, AnOldLockFileThatOthersCanOpenIsShutToThem) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string path = dir.File("settings");
  const std::string lock_path = JsonLockPath(path);
  WriteFile(path, "{}\n");
  WriteFile(lock_path, "");
  ASSERT_EQ(chmod(lock_path.c_str(), 0644), 0);
  const auto nobody_can_open = [&] {
    const ChildOutcome outcome = RunInChild([&] {
      const std::string skip = BecomeNobody();
      if (!skip.empty()) return skip;
      const int fd = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) close(fd);
      return std::string(fd >= 0 ? "opened" : "");
    });
    if (outcome.skipped) ADD_FAILURE() << outcome.message;
    return outcome.message == "opened";
  };
  ASSERT_TRUE(nobody_can_open());

  Json::Value change;
  change["a"] = 1;
  settings::Settings store(path, "/proc/meminfo");
  store.SetData(change);
  ASSERT_TRUE(store.Save());
  EXPECT_FALSE(nobody_can_open());
  struct stat st {};
  ASSERT_EQ(stat(lock_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A writer that holds the lock and never lets go (stopped by a signal,
// hung) costs a library save a failure after the documented wait, with
// who held it, not a hang.
TEST(LockFile, ASaveGivesUpAfterTheWaitAndSaysWhoHoldsTheLock) {
  TempDir dir;
  const std::string path = dir.File("settings");
  WriteFile(path, "{\"a\": 1}\n");
  settings::Settings store(path, "/proc/meminfo");
  Json::Value change;
  change["a"] = 2;
  store.SetData(change);

  // A child of this test holds the lock: /proc/locks names it, with the
  // name it inherited.
  const std::string lock_path = JsonLockPath(path);
  Subprocess holder = Subprocess::Fork([&] {
    const int fd = open(lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) return 1;
    if (write(STDOUT_FILENO, "held\n", 5) != 5) return 1;
    pause();
    return 0;
  });
  ASSERT_EQ(holder.ReadUntil("held\n"), "held\n");
  std::string name = ReadFile("/proc/self/comm");
  name.pop_back();

  const SyslogCapture capture;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(
      test::ThrowsError([&] { store.Save(); }, Error::SAVE_SETTINGS_ERROR, "Save settings error"));
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const pid_t pid = holder.pid();
  holder.Kill(SIGKILL);
  (void)holder.Wait();

  EXPECT_GE(waited, kJsonLockWaitSeconds);
  EXPECT_EQ(ReadFile(path), "{\"a\": 1}\n");
  EXPECT_EQ(store.Get<int>("a"), 2) << "a failed save keeps the store's change";
  const std::vector<std::string> lines = capture.Texts();
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(IsFailureLine(lines[0], "settings.cpp", "Save",
                            "gave up waiting 10 s for the lock on '" + lock_path +
                                "', held by process " + std::to_string(pid) + " (" + name + ")"))
      << lines[0];
  EXPECT_TRUE(IsFailureLine(lines[1], "settings.cpp", "Save",
                            "Failed [!data_.toFile(path_)], reason: Save settings error "
                            "[err: Resource temporarily unavailable]"))
      << lines[1];
}

}  // namespace
}  // namespace vexora
