// The atomic replacement and the bounded read at the edges that a sweep of
// one-line changes found unchecked: a new file is only ever created, never
// an existing one opened; an access ACL that cannot be given to the new file
// fails the write; an attribute list that grew while it was read is read
// again; the clean-up of a dead writer's leftovers takes only what such a
// writer leaves; and a file that grows past the size limit while it is read
// is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sys_call_hooks.h"
#include "temp_dir.h"
#include "vexora/json_io.h"
#include "vexora/json_text.h"

namespace vexora {
namespace {

using faults::Fault;
using faults::SysCallHooks;
using faults::SysEvent;
using test::FileExists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

const char kOld[] = "{\"old\": true}\n";

Json::Value NewDocument() {
  Json::Value document(Json::objectValue);
  document["new"] = true;
  return document;
}

// Every file that a write creates (the new file, the previous version's
// copy) is created: an open that would take an existing file at that name
// (one planted there, one of another writer's) is no creation.
TEST(ReplaceEdges, EveryFileAWriteCreatesIsANewOne) {
  TempDir dir;
  const std::string path = dir.File("settings");
  for (const char* old : {static_cast<const char*>(nullptr), kOld}) {
    unlink(path.c_str());
    if (old != nullptr) WriteFile(path, old);
    SysCallHooks hooks;
    ASSERT_TRUE(WriteJsonFile(path, NewDocument()));
    std::size_t created = 0;
    for (const SysEvent& event : hooks.events()) {
      if ((event.call != "open" && event.call != "openat") || (event.flags & O_CREAT) == 0) {
        continue;
      }
      ++created;
      EXPECT_NE(event.flags & O_EXCL, 0) << event.call << " " << event.path;
    }
    EXPECT_GT(created, 0u);
  }
}

// The on-disk form of a POSIX access ACL: the owner rw-, user nobody r--,
// the group r--, the mask r--, others ---.
std::string AccessAcl() {
  const auto u16 = [](std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  };
  const auto u32 = [](std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  std::string acl;
  u32(acl, 2);  // the version
  const struct {
    unsigned tag;
    unsigned perm;
    std::uint32_t id;
  } entries[] = {{0x01, 6, 0xFFFFFFFF},
                 {0x02, 4, 65534},
                 {0x04, 4, 0xFFFFFFFF},
                 {0x10, 4, 0xFFFFFFFF},
                 {0x20, 0, 0xFFFFFFFF}};
  for (const auto& e : entries) {
    u16(acl, e.tag);
    u16(acl, e.perm);
    u32(acl, e.id);
  }
  return acl;
}

// Without its access ACL the new file would grant what the old withheld (or
// withhold what it granted): a system that refuses it, for whatever reason,
// fails the write, and the old file stays as it was.
TEST(ReplaceEdges, AnAccessAclThatCannotBeCopiedFailsTheWrite) {
  TempDir dir;
  const std::string path = dir.File("settings");
  for (const int error : {EPERM, EACCES, ENOTSUP, EIO}) {
    SCOPED_TRACE(std::strerror(error));
    WriteFile(path, kOld);
    const std::string acl = AccessAcl();
    if (setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
      GTEST_SKIP() << "the file system of " << dir.path()
                   << " takes no ACL: " << std::strerror(errno);
    }
    bool ok = true;
    {
      SysCallHooks hooks;
      hooks.RefuseEvery("fsetxattr", error);
      ok = WriteJsonFile(path, NewDocument());
    }
    EXPECT_FALSE(ok) << "written without its ACL";
    EXPECT_EQ(ReadFile(path), kOld);
    EXPECT_EQ(dir.Names(), std::vector<std::string>({"settings"}));
  }
}

// An attribute added between the size query of the list and the list
// itself (ERANGE) is no failure: the list is asked for again.
TEST(ReplaceEdges, AnAttributeListThatGrewMeanwhileIsReadAgain) {
  TempDir dir;
  const std::string path = dir.File("settings");
  WriteFile(path, kOld);
  const std::string note = "kept";
  if (setxattr(path.c_str(), "user.note", note.data(), note.size(), 0) != 0) {
    GTEST_SKIP() << "the file system of " << dir.path()
                 << " takes no user attributes: " << std::strerror(errno);
  }
  // A first write leaves the previous version, so that the directory holds
  // the same names in the run that counts the calls and in the one that
  // fails one of them.
  ASSERT_TRUE(WriteJsonFile(path, NewDocument()));
  WriteFile(path, kOld);
  ASSERT_EQ(setxattr(path.c_str(), "user.note", note.data(), note.size(), 0), 0);
  std::vector<std::size_t> lists;
  {
    SysCallHooks hooks;
    ASSERT_TRUE(WriteJsonFile(path, NewDocument()));
    for (std::size_t i = 0; i < hooks.events().size(); ++i) {
      if (hooks.events()[i].call == "llistxattr") lists.push_back(i);
    }
  }
  ASSERT_GE(lists.size(), 2u) << "the list was not asked for in two steps";
  WriteFile(path, kOld);
  ASSERT_EQ(setxattr(path.c_str(), "user.note", note.data(), note.size(), 0), 0);
  {
    SysCallHooks hooks;
    hooks.Inject(lists[1], Fault::kFail, ERANGE);
    EXPECT_TRUE(WriteJsonFile(path, NewDocument())) << std::strerror(errno);
  }
  std::string value(16, '\0');
  const ssize_t size = getxattr(path.c_str(), "user.note", &value[0], value.size());
  ASSERT_GE(size, 0) << "the attribute was lost: " << std::strerror(errno);
  value.resize(static_cast<std::size_t>(size));
  EXPECT_EQ(value, note);
}

// A dead writer leaves regular files named by its temporary suffix (digits,
// "-", digits, "-", hexadecimal digits). Anything else beside the settings
// file, even where its name starts like one of those, is somebody's and is
// left alone.
TEST(ReplaceEdges, TheCleanUpTakesOnlyWhatADeadWriterLeaves) {
  TempDir dir;
  const std::string path = dir.File("settings");
  WriteFile(path, kOld);
  const std::vector<std::string> stale = {".settings.tmp-12-3-abc", ".settings.prev-tmp-12-4-abd"};
  const std::vector<std::string> kept = {".settings.prev-tmp-12-5-abz",
                                         ".settings.prev-tmp-12-6-ab.saved",
                                         ".settings.prev-tmp-12-7", ".settings.prev-tmp-x-8-ab"};
  for (const std::string& name : stale) WriteFile(dir.File(name), "left by a dead writer");
  for (const std::string& name : kept) WriteFile(dir.File(name), "somebody's");
  const std::string fifo = ".settings.tmp-12-9-abe";
  ASSERT_EQ(mkfifo(dir.File(fifo).c_str(), 0600), 0) << std::strerror(errno);
  ASSERT_TRUE(WriteJsonFile(path, NewDocument())) << std::strerror(errno);
  for (const std::string& name : stale) EXPECT_FALSE(FileExists(dir.File(name))) << name;
  for (const std::string& name : kept) {
    EXPECT_EQ(ReadFile(dir.File(name)), "somebody's") << name;
  }
  struct stat st {};
  EXPECT_EQ(lstat(dir.File(fifo).c_str(), &st), 0) << "the FIFO " << fifo << " was removed";
}

// A file at the size limit that grows while it is read is larger than the
// limit: refused, although it parses.
TEST(ReplaceEdges, AFileThatGrowsPastTheLimitWhileReadIsRefused) {
  TempDir dir;
  const std::string path = dir.File("settings");
  const std::string frame = "{\"a\": \"\"}";
  std::string text = "{\"a\": \"" + std::string(kMaxJsonFileSize - frame.size(), 'x') + "\"}";
  ASSERT_EQ(text.size(), kMaxJsonFileSize);
  WriteFile(path, text);
  Json::Value value;
  std::string error;
  ASSERT_TRUE(ReadJsonFile(path, value, &error)) << error;
  {
    SysCallHooks hooks;
    bool grown = false;
    hooks.BeforeEachRead([&](int) {
      if (grown) return;
      grown = true;
      const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);  // the same inode
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, "\n", 1), 1);
      close(fd);
    });
    Json::Value grown_value;
    EXPECT_FALSE(ReadJsonFile(path, grown_value, &error));
    EXPECT_TRUE(grown_value.isNull());
  }
  EXPECT_EQ(error, "file larger than 16 MiB");
}

}  // namespace
}  // namespace vexora
