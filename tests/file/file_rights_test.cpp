// The rights around the settings file: what a save keeps of the file it
// replaces (the access ACL, the other extended attributes), who may take
// the file's lock, and how long a save waits for it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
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

// Whether the file system of `dir` takes ACLs at all. Without setfacl
// that cannot be told: a failure, not a skip (scripts/deps.sh installs it).
bool TakesAcls(const std::string& dir) {
  if (access("/usr/bin/setfacl", X_OK) != 0) {
    ADD_FAILURE() << "/usr/bin/setfacl is missing: install the acl package (scripts/deps.sh)";
    return false;
  }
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
  Subprocess holder = test::LockHolder(lock_path);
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

// In a child running as `uid` with the one group `gid`: takes the lock of
// `path` as every writer does (the change writes nothing). "locked", or
// why not.
std::string LockAs(uid_t uid, gid_t gid, const std::string& path) {
  const ChildOutcome outcome = RunInChild([&] {
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
      return test::SkipMark() + "cannot become " + std::to_string(uid) + ": " +
             std::strerror(errno);
    }
    JsonLockWait wait;
    wait.seconds = 0;
    const JsonUpdateResult result = UpdateJsonFile(
        path, [](Json::Value&) { return false; }, wait);
    if (result.status == JsonUpdateStatus::kCannotLock) return "not locked: " + result.detail;
    return std::string("locked");
  });
  if (outcome.skipped) ADD_FAILURE() << outcome.message;
  return outcome.message;
}

constexpr uid_t kWriter = 4243;  // a user of no group but its own
constexpr gid_t kOtherGroup = 4244;

struct WritersRow {
  const char* name;
  mode_t mode;      // of the file, root:kGroup
  const char* acl;  // setfacl -m entries, or ""
  uid_t uid;        // who tries to lock
  gid_t gid;
  bool may_lock;  // exactly when the file lets them write
};

// The lock grants exactly those whom the file lets write, once root has
// saved: the group's ACL entry counts, not the mode's group bits (the
// ACL's mask), each named entry that the mask lets write, and others when
// their bits let them write.
TEST(LockFile, GrantsExactlyThoseWhomTheFileLetsWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
  const WritersRow rows[] = {
      {"a user an ACL lets write", 0640, "u:4243:rw", kWriter, kWriter, true},
      {"a user an ACL lets only read", 0640, "u:4243:r", kWriter, kWriter, false},
      {"a user whose entry the mask narrows", 0640, "u:4243:rw,m::r", kWriter, kWriter, false},
      {"a group an ACL lets write", 0640, "g:4244:rw", kWriter, kOtherGroup, true},
      {"a read-only member of the file's group, an ACL writer beside", 0640, "u:4243:rw,g::r",
       kNobody, kGroup, false},
      {"a member of the file's group whose entry allows writing", 0600, "u:4243:r,g::rw", kNobody,
       kGroup, true},
      {"a member of a group that may only read", 0640, "", kNobody, kGroup, false},
      {"a member of a group that may write", 0660, "", kNobody, kGroup, true},
      {"others, whom the bits let write", 0666, "", kWriter, kWriter, true},
      {"others, whom the bits let read", 0644, "", kWriter, kWriter, false},
  };
  for (const WritersRow& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    if (!TakesAcls(dir.path()))
      GTEST_SKIP() << "the file system of " << dir.path() << " has no ACLs";
    const std::string path = dir.File("settings");
    WriteFile(path, "{\"a\": 1}\n");
    ASSERT_EQ(chown(path.c_str(), 0, kGroup), 0);
    ASSERT_EQ(chmod(path.c_str(), row.mode), 0);
    if (*row.acl != '\0') RunAcl({"/usr/bin/setfacl", "-m", row.acl, path});
    Json::Value change;
    change["a"] = 2;
    settings::Settings store(path, "/proc/meminfo");
    store.SetData(change);
    ASSERT_TRUE(store.Save());
    const std::string locked = LockAs(row.uid, row.gid, path);
    EXPECT_EQ(locked == "locked", row.may_lock) << locked;
  }
}

struct OldLockRow {
  const char* name;
  std::function<void(const std::string& path)> give;  // the file to its writer
  bool by_command;      // put right by the command the refusal names, else by root's change
  const char* command;  // the command, with LOCK for the lock file's path
};

// A lock that root made before the file was given to its writer: the
// writer is refused with the command that puts it right, and that command
// does, as does root's next change.
TEST(LockFile, AnOldLockOfRootsIsPutRightForTheFilesNewWriter) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
  const OldLockRow rows[] = {
      {"the file given to another user, then the command",
       [](const std::string& path) { ASSERT_EQ(chown(path.c_str(), kWriter, kWriter), 0); }, true,
       "chown 4243:4243 LOCK && chmod 0600 LOCK"},
      {"the file given to another user, then root's change",
       [](const std::string& path) { ASSERT_EQ(chown(path.c_str(), kWriter, kWriter), 0); }, false,
       "chown 4243:4243 LOCK && chmod 0600 LOCK"},
      {"another user let write through an ACL, then the command",
       [](const std::string& path) {
         RunAcl({"/usr/bin/setfacl", "-m", "u:4243:rw", path});
       },
       true, "chown 0:0 LOCK && setfacl --set u::rw-,g::---,o::---,u:4243:rw- LOCK"},
  };
  for (const OldLockRow& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir.File("settings");
    const std::string lock_path = JsonLockPath(path);
    WriteFile(path, "{\"a\": 1}\n");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    settings::Settings store(path, "/proc/meminfo");
    Json::Value change;
    change["a"] = 2;
    store.SetData(change);
    ASSERT_TRUE(store.Save());  // root's file and lock
    row.give(path);

    const std::string refused = LockAs(kWriter, kWriter, path);
    EXPECT_NE(refused.find("Permission denied"), std::string::npos) << refused;
    std::string command = row.command;
    for (std::size_t at; (at = command.find("LOCK")) != std::string::npos;) {
      command.replace(at, 4, "'" + lock_path + "'");
    }
    EXPECT_NE(refused.find("as root, this puts it right: " + command + ")"), std::string::npos)
        << refused;
    if (row.by_command) {
      Subprocess shell = Subprocess::Exec({"/bin/sh", "-c", command});
      EXPECT_EQ(shell.Wait().status, 0) << command;
    } else {
      change["a"] = 3;
      store.SetData(change);
      ASSERT_TRUE(store.Save());
    }
    EXPECT_EQ(LockAs(kWriter, kWriter, path), "locked");
    EXPECT_NE(LockAs(kNobody, kNobody, path), "locked") << "nobody else may";
  }
}

// The lock's owner brings it in line when the file's writers change: an
// ACL writer added later, then taken away again.
TEST(LockFile, TheLocksOwnerFollowsTheFilesAcl) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  if (!TakesAcls(dir.path())) GTEST_SKIP() << "the file system of " << dir.path() << " has no ACLs";
  const std::string path = dir.File("settings");
  WriteFile(path, "{}\n");
  ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(chown(dir.path().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(LockAs(kNobody, kNobody, path), "locked");  // nobody's lock, 0600
  EXPECT_NE(LockAs(kWriter, kWriter, path), "locked");
  RunAcl({"/usr/bin/setfacl", "-m", "u:4243:rw", path});
  ASSERT_EQ(LockAs(kNobody, kNobody, path), "locked");
  EXPECT_EQ(LockAs(kWriter, kWriter, path), "locked");
  RunAcl({"/usr/bin/setfacl", "-x", "u:4243", path});
  ASSERT_EQ(LockAs(kNobody, kNobody, path), "locked");
  EXPECT_NE(LockAs(kWriter, kWriter, path), "locked");
}

struct WaitRow {
  const char* name;
  mode_t mode;     // of the file; the lock grants the same writers
  double seconds;  // the wait asked for
  bool capped;     // given up after kJsonLockWaitSeconds, not waited out
};

// A lock file that others can open may be held by anyone for ever, so no
// wait on it is without end, one given as infinite included; one that
// only the file's writers can open is waited on as long as asked. Each
// row's lock is held for longer than the cap, all rows at once.
TEST(LockFile, ALockOthersCanOpenIsNeverWaitedOnWithoutEnd) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const WaitRow rows[] = {
      {"others may write the file, an infinite wait", 0666, inf, true},
      {"others may write the file, a negative wait", 0666, -1, true},
      {"others may write the file, a NaN wait", 0666, nan, true},
      {"only the owner may write the file, an infinite wait", 0600, inf, false},
      {"only the owner may write the file, a negative wait", 0600, -1, false},
  };
  constexpr int kHeldSeconds = static_cast<int>(kJsonLockWaitSeconds) + 2;
  constexpr std::size_t kRows = sizeof rows / sizeof rows[0];
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::vector<std::unique_ptr<Subprocess>> holders;
  for (const WaitRow& row : rows) {
    dirs.push_back(std::make_unique<TempDir>());
    const std::string path = dirs.back()->File("settings");
    WriteFile(path, "{\"a\": 1}\n");
    ASSERT_EQ(chmod(path.c_str(), row.mode), 0);
    const std::string lock_path = JsonLockPath(path);
    holders.push_back(std::make_unique<Subprocess>(test::LockHolder(lock_path, kHeldSeconds)));
    ASSERT_EQ(holders.back()->ReadUntil("held\n"), "held\n") << row.name;
  }
  JsonUpdateResult results[kRows];
  double waited[kRows] = {};
  std::vector<std::thread> writers;
  for (std::size_t i = 0; i < kRows; ++i) {
    writers.emplace_back([&, i] {
      JsonLockWait wait;
      wait.seconds = rows[i].seconds;
      const auto start = std::chrono::steady_clock::now();
      results[i] = UpdateJsonFile(
          dirs[i]->File("settings"),
          [](Json::Value& document) {
            document["a"] = 2;
            return true;
          },
          wait);
      waited[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
  }
  for (std::thread& writer : writers) writer.join();
  for (auto& holder : holders) (void)holder->Wait();
  for (std::size_t i = 0; i < kRows; ++i) {
    SCOPED_TRACE(rows[i].name);
    if (rows[i].capped) {
      EXPECT_EQ(results[i].status, JsonUpdateStatus::kCannotLock) << results[i].detail;
      EXPECT_EQ(results[i].error, EWOULDBLOCK);
      EXPECT_GE(waited[i], kJsonLockWaitSeconds);
      EXPECT_LT(waited[i], kHeldSeconds);
    } else {
      EXPECT_EQ(results[i].status, JsonUpdateStatus::kWritten) << results[i].detail;
      EXPECT_GE(waited[i], kHeldSeconds - 1);
    }
  }
}

}  // namespace
}  // namespace vexora
