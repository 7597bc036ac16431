// Who holds the lock of a JSON file: the lines of /proc/locks as the
// kernel prints them, on every kind of device, and a real holder on the
// file systems a settings folder is found on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file/lock.h"
#include "subprocess.h"
#include "temp_dir.h"
#include "vexora/json_file.h"

namespace vexora {
namespace {

using test::ReadFile;
using test::Subprocess;
using test::TempDir;
using test::WriteFile;

struct LocksRow {
  const char* name;
  const char* locks;  // the text of /proc/locks
  unsigned major;
  unsigned minor;
  unsigned long long inode;
  const char* pid;  // "" when no line names a holder of that file
};

// The kernel prints the device as "%02x:%02x": two hexadecimal digits at
// least for each part, more when the number needs them.
TEST(LockHolder, IsFoundInEveryFormOfTheDeviceField) {
  const LocksRow rows[] = {
      {"tmpfs, major 0", "1: FLOCK  ADVISORY  WRITE 812 00:2e:1234 0 EOF\n", 0, 0x2e, 1234, "812"},
      {"an sd disk, major 8", "1: FLOCK  ADVISORY  WRITE 77 08:01:99 0 EOF\n", 8, 1, 99, "77"},
      {"a virtio disk, major 254", "1: FLOCK  ADVISORY  WRITE 5 fe:03:7 0 EOF\n", 0xfe, 3, 7, "5"},
      {"an nvme disk, major 259", "3: FLOCK  ADVISORY  WRITE 42 103:02:88 0 EOF\n", 0x103, 2, 88,
       "42"},
      {"a minor of three digits", "1: FLOCK  ADVISORY  WRITE 9 00:1a3:5 0 EOF\n", 0, 0x1a3, 5, "9"},
      {"the largest inode", "1: FLOCK  ADVISORY  WRITE 9 00:2e:18446744073709551615 0 EOF\n", 0,
       0x2e, 18446744073709551615ull, "9"},
      {"the line among others",
       "1: POSIX  ADVISORY  WRITE 10 00:2e:1234 0 EOF\n"
       "2: FLOCK  ADVISORY  WRITE 11 00:2e:1235 0 EOF\n"
       "3: FLOCK  ADVISORY  WRITE 12 00:2f:1234 0 EOF\n"
       "4: FLOCK  ADVISORY  WRITE 13 00:2e:1234 0 EOF\n",
       0, 0x2e, 1234, "13"},
      {"a waiter holds nothing",
       "1: FLOCK  ADVISORY  WRITE 20 08:01:99 0 EOF\n"
       "1: -> FLOCK  ADVISORY  WRITE 21 08:01:99 0 EOF\n",
       8, 1, 99, "20"},
      {"only a waiter", "1: -> FLOCK  ADVISORY  WRITE 21 08:01:99 0 EOF\n", 8, 1, 99, ""},
      {"another minor", "1: FLOCK  ADVISORY  WRITE 77 08:02:99 0 EOF\n", 8, 1, 99, ""},
      {"another inode", "1: FLOCK  ADVISORY  WRITE 77 08:01:990 0 EOF\n", 8, 1, 99, ""},
      {"a prefix of the inode", "1: FLOCK  ADVISORY  WRITE 77 08:01:9 0 EOF\n", 8, 1, 99, ""},
      {"a field that is not hexadecimal", "1: FLOCK  ADVISORY  WRITE 77 0g:01:99 0 EOF\n", 0, 1, 99,
       ""},
      {"a pid that is not a number", "1: FLOCK  ADVISORY  WRITE 7x 08:01:99 0 EOF\n", 8, 1, 99, ""},
      {"a line cut short", "1: FLOCK  ADVISORY  WRITE 77 08:01", 8, 1, 99, ""},
      {"no lines", "", 8, 1, 99, ""},
  };
  for (const LocksRow& row : rows) {
    EXPECT_EQ(detail::FlockHolderPid(row.locks, row.major, row.minor, row.inode), row.pid)
        << row.name;
  }
}

// A child of this test holds the lock of `path`; the holder is named, with
// the name the child inherited, on the file system the file is on.
void ExpectHolderNamed(const std::string& path) {
  WriteFile(path, "{}\n");
  const std::string lock_path = JsonLockPath(path);
  Subprocess holder = test::LockHolder(lock_path);
  ASSERT_EQ(holder.ReadUntil("held\n"), "held\n");
  std::string name = ReadFile("/proc/self/comm");
  name.pop_back();
  const std::string named = JsonLockHolder(path);
  const pid_t pid = holder.pid();
  holder.Kill(SIGKILL);
  (void)holder.Wait();
  EXPECT_EQ(named, "process " + std::to_string(pid) + " (" + name + ")") << path;
}

TEST(LockHolder, IsNamedOnTheTestsFileSystem) {
  TempDir dir;
  ExpectHolderNamed(dir.File("settings"));
}

// tmpfs has major 0, which the kernel prints as "00".
TEST(LockHolder, IsNamedOnTmpfs) {
  char folder[] = "/dev/shm/vexora-lock-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr) << "/dev/shm: " << std::strerror(errno);
  const std::string path = std::string(folder) + "/settings";
  ExpectHolderNamed(path);
  unlink(JsonLockPath(path).c_str());
  unlink(path.c_str());
  rmdir(folder);
}

}  // namespace
}  // namespace vexora
