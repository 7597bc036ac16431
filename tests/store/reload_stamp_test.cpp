// ReloadIfChanged() sees every change of the file's stamp: a file rewritten
// in place to another size whose modification time was set back (a copy
// that keeps times, a clock stepped back, a tool restoring the time) is a
// changed file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "temp_dir.h"
#include "vexora/settings.h"

namespace vexora {
namespace {

// Rewrites the file at `path` in place (the same inode) with `text`, then
// gives it back the modification time it had.
void RewriteKeepingTime(const std::string& path, const std::string& text) {
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(futimens(fd, times), 0) << std::strerror(errno);
  close(fd);
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST(ReloadStamp, AFileOfAnotherSizeWithItsOldTimeIsReloaded) {
  test::TempDir dir;
  const std::string path = dir.File("settings");
  test::WriteFile(path, "{\"enable_keyword_filter\": true}\n");
  settings::Settings store(path, test::DataPath("meminfo/sample-1.txt"));
  ASSERT_TRUE(store.Get<bool>("enable_keyword_filter"));
  ASSERT_NO_FATAL_FAILURE(RewriteKeepingTime(path, "{\"enable_keyword_filter\": false}\n"));
  EXPECT_TRUE(store.ReloadIfChanged());
  EXPECT_FALSE(store.Get<bool>("enable_keyword_filter"));
  EXPECT_FALSE(store.ReloadIfChanged()) << "an unchanged file was reloaded";
}

}  // namespace
}  // namespace vexora
