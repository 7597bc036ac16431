// A symbolic link at the settings file's place: which links the writers
// follow (those only root or the file's owner could have made or
// replaced) and which they refuse, and that the library's save and
// UpdateJsonFile then write beside the file the link names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "sandbox.h"
#include "temp_dir.h"
#include "vexora/json_file.h"
#include "vexora/settings.h"

namespace vexora {
namespace {

using test::FileExists;
using test::kNobody;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// One case of the tables below. An empty target marks a refusal; only then do error and reason
// carry a value. Followed rows leave reason as "", which every string contains, so the shared
// check on the reason passes for them too.
struct LinkRow {
  const char* name;
  // Makes the file and its links in `dir`; returns the settings path.
  std::function<std::string(const TempDir& dir)> make;
  const char* target;  // where the writers write, below the folder; "" when refused
  int error;           // of a refusal
  const char* reason;  // a part of its reason
};

// Takes its arguments in the order of symlink(): first the text of the link, then its place. A
// relative text counts from the folder that holds the link, not from the working directory.
void Link(const std::string& to, const std::string& at) {
  ASSERT_EQ(symlink(to.c_str(), at.c_str()), 0) << at;
}

void Folder(const std::string& path, mode_t mode) {
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
  // mkdir() applies the umask and need not honour the sticky bit, so chmod() sets the exact mode.
  // Without it a umask of 022 would turn 0777 into 0755, and the rows about writable folders would
  // test nothing.
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// Each row's settings path is resolved, then written by the store and by
// UpdateJsonFile: a followed link stays a link and the file it names
// changes, with its lock beside it; a refused one leaves everything as it
// was.
void CheckRows(const LinkRow* rows, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const LinkRow& row = rows[i];
    SCOPED_TRACE(row.name);
    TempDir dir;
    WriteFile(dir.File("file"), "{\"a\": 1}\n");
    const std::string path = row.make(dir);
    // A failed ASSERT in Link, Folder or a row's lambda returns only from that function, so the
    // half-built scene has to be caught here.
    if (::testing::Test::HasFatalFailure()) return;
    // A marker value, which shows below that a refusal does not touch the output.
    std::string target = "unchanged";
    std::string why;
    const int refused = ResolveSettingsLink(path, target, &why);
    const bool followed = *row.target != '\0';
    EXPECT_EQ(refused, followed ? 0 : row.error) << why;
    if (followed) {
      // The link's text is kept as it is ("../file"): the same file.
      const auto real = [](const std::string& at) {
        // With a null buffer realpath() allocates the result, which must be freed; free() accepts
        // the null of a failure. A failed lookup gives the path in parentheses, which cannot equal
        // a resolved absolute path.
        char* resolved = realpath(at.c_str(), nullptr);
        const std::string text = resolved != nullptr ? resolved : "(" + at + ")";
        std::free(resolved);
        return text;
      };
      EXPECT_EQ(real(target), real(dir.File(row.target)));
    } else {
      EXPECT_EQ(target, "unchanged");
    }
    EXPECT_NE(why.find(row.reason), std::string::npos) << why;

    // lstat() looks at the link itself; stat() would report the file behind it and hide a replaced
    // link.
    struct stat before {};
    ASSERT_EQ(lstat(path.c_str(), &before), 0);
    const std::string text = ReadFile(path);
    const JsonUpdateResult result = UpdateJsonFile(path, [](Json::Value& document) {
      document["b"] = 2;
      return true;
    });
    bool saved = false;
    {
      // Built after UpdateJsonFile has run, so the file already holds "b" in followed rows. The
      // later check for both "b" and "c" therefore also shows that the save keeps a member the
      // change did not name.
      settings::Settings store(path, "/proc/meminfo");
      Json::Value change;
      change["c"] = 3;
      store.SetData(change);
      // A refused save may return false or throw; either way saved stays false, but a thrown Error
      // must carry this code.
      try {
        saved = store.Save();
      } catch (const Error& error) {
        EXPECT_EQ(error.code(), Error::SAVE_SETTINGS_ERROR);
      }
    }
    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    // Comparing before with after also covers the row without a link, where both sides are 0.
    EXPECT_EQ(S_ISLNK(after.st_mode), S_ISLNK(before.st_mode)) << "the link was replaced";
    if (followed) {
      EXPECT_EQ(result.status, JsonUpdateStatus::kWritten) << result.detail;
      EXPECT_TRUE(saved);
      const std::string now = ReadFile(path);
      EXPECT_NE(now.find("\"b\""), std::string::npos) << now;
      EXPECT_NE(now.find("\"c\""), std::string::npos) << now;
      EXPECT_TRUE(FileExists(JsonLockPath(dir.File(row.target))));
      // No lock may appear beside the link. The first half exempts the row without a link, where
      // the path and the target are the same file.
      EXPECT_TRUE(path == dir.File(row.target) || !FileExists(JsonLockPath(path)));
    } else {
      EXPECT_EQ(result.status, JsonUpdateStatus::kCannotWrite);
      EXPECT_EQ(result.detail, why);
      EXPECT_FALSE(saved);
      EXPECT_EQ(ReadFile(path), text);
    }
  }
}

TEST(SettingsLink, IsFollowedOnlyWhereNobodyElseCouldHaveMadeIt) {
  const LinkRow rows[] = {
      {"no link", [](const TempDir& d) { return d.File("file"); }, "file", 0, ""},
      {"a relative link",
       [](const TempDir& d) {
         Link("file", d.File("settings"));
         return d.File("settings");
       },
       "file", 0, ""},
      {"an absolute link into another folder",
       [](const TempDir& d) {
         Folder(d.File("etc"), 0755);
         Link(d.File("file"), d.File("etc/settings"));
         return d.File("etc/settings");
       },
       "file", 0, ""},
      {"a chain of two links",
       [](const TempDir& d) {
         Folder(d.File("etc"), 0755);
         Link("../file", d.File("etc/middle"));
         Link("middle", d.File("etc/settings"));
         return d.File("etc/settings");
       },
       "file", 0, ""},
      {"a link in a sticky folder that all may write",
       [](const TempDir& d) {
         // In a sticky folder only root, the folder's owner or an entry's owner can remove or
         // rename that entry, so others cannot swap the link despite the open mode.
         Folder(d.File("shared"), 01777);
         Link("../file", d.File("shared/settings"));
         return d.File("shared/settings");
       },
       "file", 0, ""},
      {"a link in a folder that all may write",
       [](const TempDir& d) {
         // Without the sticky bit, anyone who can write here could replace the link, so the link's
         // own owner proves nothing.
         Folder(d.File("shared"), 0777);
         Link("../file", d.File("shared/settings"));
         return d.File("shared/settings");
       },
       "", EPERM, "may be written by others than root and the file's owner"},
      {"a link in a folder that its group may write",
       [](const TempDir& d) {
         Folder(d.File("shared"), 0775);
         Link("../file", d.File("shared/settings"));
         return d.File("shared/settings");
       },
       "", EPERM, "so another user could have planted it"},
      {"a chain whose second link lies in a folder that all may write",
       [](const TempDir& d) {
         Folder(d.File("shared"), 0777);
         Link("../file", d.File("shared/middle"));
         // The first link lies outside the open folder. The expected reason names the second, so
         // each step of a chain has to be checked, not just its start.
         Link("shared/middle", d.File("settings"));
         return d.File("settings");
       },
       "", EPERM, "/shared/middle' to "},
      {"nine links",
       [](const TempDir& d) {
         Link("file", d.File("l0"));
         // l0 names the file and l1 to l8 each name the one before, so starting from l8 there are
         // nine links to follow, one over the limit of eight.
         for (int i = 1; i <= 8; ++i) {
           Link("l" + std::to_string(i - 1), d.File("l" + std::to_string(i)));
         }
         return d.File("l8");
       },
       "", ELOOP, "more than 8 symbolic links"},
  };
  CheckRows(rows, sizeof rows / sizeof rows[0]);
}

// Who owns the link and its folder, set by root.
TEST(SettingsLink, IsFollowedOnlyWhenRootOrTheFilesOwnerMadeIt) {
  if (geteuid() != 0) GTEST_SKIP() << "giving links to other users needs root";
  // lchown() changes the link itself, where chown() would follow it and give away the file
  // instead.
  const auto owned = [](const std::string& path, uid_t user) {
    ASSERT_EQ(lchown(path.c_str(), user, user), 0) << path;
  };
  const LinkRow rows[] = {
      {"root's link to a file of another user's",
       [&](const TempDir& d) {
         owned(d.File("file"), kNobody);
         Link("file", d.File("settings"));
         return d.File("settings");
       },
       "file", 0, ""},
      {"the file owner's link",
       [&](const TempDir& d) {
         owned(d.File("file"), kNobody);
         Link("file", d.File("settings"));
         owned(d.File("settings"), kNobody);
         return d.File("settings");
       },
       "file", 0, ""},
      {"another user's link to root's file",
       [&](const TempDir& d) {
         // The file stays root's, so the link's owner matches neither root nor the file's owner.
         Link("file", d.File("settings"));
         owned(d.File("settings"), kNobody);
         return d.File("settings");
       },
       "", EPERM, "it belongs to user 65534, neither root nor the file's owner"},
      {"root's link in a folder of another user's",
       [&](const TempDir& d) {
         // Mode 0755 shuts out the group and others, and the link is root's; what is left to
         // refuse is the folder's owner, who could replace any entry in it.
         Folder(d.File("theirs"), 0755);
         owned(d.File("theirs"), kNobody);
         Link("../file", d.File("theirs/settings"));
         return d.File("theirs/settings");
       },
       "", EPERM, "its directory"},
      {"another user's link in a sticky folder that all may write",
       [&](const TempDir& d) {
         Folder(d.File("shared"), 01777);
         Link("../file", d.File("shared/settings"));
         // The same scene as the sticky folder that is followed above, except for the link's
         // owner: the sticky bit protects a link from others but does not vouch for who made it.
         owned(d.File("shared/settings"), kNobody);
         return d.File("shared/settings");
       },
       "", EPERM, "it belongs to user 65534"},
  };
  CheckRows(rows, sizeof rows / sizeof rows[0]);
}

}  // namespace
}  // namespace vexora
