// The tests' scratch folder goes without touching anything outside it: a
// link inside names a file elsewhere, whose rights must stay as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "temp_dir.h"

namespace vexora {
namespace {

TEST(TempDirCleanup, NeverChangesWhatALinkInsideNames) {
  test::TempDir outside;
  const std::string kept = outside.File("kept");
  test::WriteFile(kept, "{}");
  ASSERT_EQ(::chmod(kept.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(outside.path().c_str(), 0755), 0);
  {
    test::TempDir scratch;
    ASSERT_EQ(::symlink(kept.c_str(), scratch.File("link").c_str()), 0);
    ASSERT_EQ(::mkdir(scratch.File("sub").c_str(), 0500), 0);
    ASSERT_EQ(::symlink(outside.path().c_str(), scratch.File("folder").c_str()), 0);
  }
  struct stat st {};
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u) << "the file a link named had its rights changed";
  ASSERT_EQ(::stat(outside.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "the folder a link named had its rights changed";
}

}  // namespace
}  // namespace vexora
