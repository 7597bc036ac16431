// What a save keeps of the rights on the settings file: the access ACL and
// the other extended attributes of the file it replaces.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "subprocess.h"
#include "temp_dir.h"
#include "vexora/json_io.h"
#include "vexora/settings.h"

namespace vexora {
namespace {

using test::ReadFile;
using test::Subprocess;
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

}  // namespace
}  // namespace vexora
