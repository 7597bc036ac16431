// The whole-file reader and writer against the file system: file kinds,
// permissions, owners, links, read-only places, size limits and the
// temporary files of writers that died.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "random_documents.h"
#include "subprocess.h"
#include "temp_dir.h"
#include "vexora/json_io.h"

namespace vexora {
namespace {

using test::BecomeNobody;
using test::ChildChecks;
using test::ChildOutcome;
using test::DocumentGenerator;
using test::ErrnoText;
using test::kNobody;
using test::MountReadOnlyInPrivateNamespace;
using test::Nested;
using test::ReadFile;
using test::RunInChild;
using test::SkipMark;
using test::Subprocess;
using test::TempDir;
using test::WriteFile;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

// What the system answers to opening `path` for reading: 0 or its errno. A
// device that this user may not open is refused by open() already.
int OpenErrno(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

// ---------------------------------------------------------------------------
// ReadJsonFile

class ReadJsonFileTest : public ::testing::Test {
 protected:
  // Reads `path` with errno preset, so that a leftover errno shows.
  bool Read(const std::string& path, Json::Value& out) {
    errno = EINTR;
    return ReadJsonFile(path, out);
  }

  TempDir dir_;
};

TEST_F(ReadJsonFileTest, RefusesWhatIsNotAReadableJsonFile) {
  WriteFile(dir_.File("file"), "{}");
  WriteFile(dir_.File("broken"), "{\"a\":}");
  WriteFile(dir_.File("empty"), "");
  ASSERT_EQ(mkdir(dir_.File("dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink("absent", dir_.File("dangling").c_str()), 0);
  struct Row {
    std::string path;
    int error;
  };
  const std::vector<Row> rows = {
      {dir_.File("absent"), ENOENT},
      {dir_.File("absent/file"), ENOENT},
      {dir_.File("dangling"), ENOENT},
      {dir_.File("file/below"), ENOTDIR},
      {dir_.File("dir"), EISDIR},
      {"/dev/null", OpenErrno("/dev/null")},
      {"/dev/zero", OpenErrno("/dev/zero")},
      {dir_.File("broken"), 0},
      {dir_.File("empty"), 0},
  };
  for (const Row& row : rows) {
    Json::Value out("untouched");
    EXPECT_FALSE(Read(row.path, out)) << row.path;
    EXPECT_EQ(errno, row.error) << row.path << ": " << std::strerror(errno);
    EXPECT_EQ(out, Json::Value("untouched")) << row.path;
  }
}

// Any top-level value, in a file with CRLF line ends.
TEST_F(ReadJsonFileTest, ReadsAnyJsonDocumentAndFollowsLinks) {
  WriteFile(dir_.File("array"), " [1,\r\n \"two\",\r\n null]\r\n");
  ASSERT_EQ(symlink("array", dir_.File("link").c_str()), 0);
  for (const char* name : {"array", "link"}) {
    Json::Value out;
    EXPECT_TRUE(Read(dir_.File(name), out)) << name;
    EXPECT_EQ(errno, 0) << name;
    EXPECT_EQ(JsonToString(out), "[1,\"two\",null]") << name;
  }
}

TEST_F(ReadJsonFileTest, FifoIsRefusedAtOnceWithOrWithoutAWriter) {
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const ChildOutcome outcome = RunInChild([&] {
    ChildChecks checks;
    Json::Value out("untouched");
    errno = EINTR;
    checks.Expect(!ReadJsonFile(fifo, out), "a FIFO without a writer was read");
    checks.ExpectErrno(0, "FIFO without a writer");
    // With a writer that has already written a document, the refusal still
    // stands: a FIFO is not a settings file, however it is fed.
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    checks.Expect(writer >= 0 && write(writer, "{}", 2) == 2, "cannot feed the FIFO");
    checks.Expect(!ReadJsonFile(fifo, out), "a fed FIFO was read");
    checks.ExpectErrno(0, "fed FIFO");
    checks.Expect(out == Json::Value("untouched"), "output changed");
    return checks.failures();
  });
  EXPECT_FALSE(outcome.skipped);
  EXPECT_EQ(outcome.message, "");
}

TEST_F(ReadJsonFileTest, SizeLimitIsExact) {
  std::string text(kMaxJsonFileSize, ' ');
  text.replace(0, 2, "{}");
  WriteFile(dir_.File("at-limit"), text);
  text += ' ';
  WriteFile(dir_.File("over-limit"), text);

  Json::Value out("untouched");
  EXPECT_FALSE(Read(dir_.File("over-limit"), out));
  EXPECT_EQ(errno, 0) << std::strerror(errno);
  EXPECT_EQ(out, Json::Value("untouched"));

  EXPECT_TRUE(Read(dir_.File("at-limit"), out));
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(out, Json::Value(Json::objectValue));
}

TEST_F(ReadJsonFileTest, UnreadableFileGivesEaccesToAnUnprivilegedUser) {
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);  // let the user reach the files
  const std::string locked = dir_.File("locked");
  const std::string open_file = dir_.File("open");
  WriteFile(locked, "{\"a\":1}");
  WriteFile(open_file, "{\"a\":1}");
  ASSERT_EQ(chmod(locked.c_str(), 0000), 0);
  ASSERT_EQ(chmod(open_file.c_str(), 0644), 0);
  const ChildOutcome outcome = RunInChild([&] {
    if (geteuid() == 0) {
      const std::string skip = BecomeNobody();
      if (!skip.empty()) return skip;
    }
    ChildChecks checks;
    Json::Value out("untouched");
    checks.Expect(ReadJsonFile(open_file, out), "the readable control file was refused");
    out = "untouched";
    checks.Expect(!ReadJsonFile(locked, out), "a file without read permission was read");
    checks.ExpectErrno(EACCES, "unreadable file");
    checks.Expect(out == Json::Value("untouched"), "output changed");
    return checks.failures();
  });
  if (outcome.skipped) GTEST_SKIP() << outcome.message;
  EXPECT_EQ(outcome.message, "");
}

// ---------------------------------------------------------------------------
// WriteJsonFile

class WriteJsonFileTest : public ::testing::Test {
 protected:
  WriteJsonFileTest() : path_(dir_.File("settings")) {
    value_["enable_keyword_filter"] = true;
    value_["nested"]["list"].append(1.5);
    value_["nested"]["list"].append(Json::Value::null);
    value_["text"] = "caf\xC3\xA9 \xF0\x9F\x98\x80 100%";
    value_[std::string("nul\0key", 7)] = std::string("a\0b", 3);
  }

  // Writes with errno preset, so that a leftover errno shows.
  bool Write(const Json::Value& value) {
    errno = EBADF;
    return WriteJsonFile(path_, value);
  }

  void WriteOldFile(mode_t mode) {
    WriteFile(path_, kOldText);
    ASSERT_EQ(chmod(path_.c_str(), mode), 0);
  }

  // Writes value_ in a child process after `prepare` (which returns "" or a
  // skip answer) and expects the write to fail with `error`, leaving the old
  // file as it was and no temporary file.
  void ExpectWriteInChildFails(int error, const std::function<std::string()>& prepare) {
    const ChildOutcome outcome = RunInChild([&] {
      const std::string skip = prepare();
      if (!skip.empty()) return skip;
      ChildChecks checks;
      checks.Expect(!Write(value_), "the write succeeded");
      checks.ExpectErrno(error, "the write");
      return checks.failures();
    });
    if (outcome.skipped) GTEST_SKIP() << outcome.message;
    EXPECT_EQ(outcome.message, "");
    EXPECT_EQ(ReadFile(path_), kOldText);
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"settings"});
  }

  const std::string kOldText = "{\"old\": true}\n";
  TempDir dir_;
  std::string path_;
  Json::Value value_;
};

TEST_F(WriteJsonFileTest, WritesTheStyledTextAndLeavesNoTemporaryFile) {
  WriteOldFile(0644);
  ASSERT_TRUE(Write(value_));
  EXPECT_EQ(errno, 0);
  const std::string text = ReadFile(path_);
  EXPECT_EQ(text, JsonToStyledString(value_));
  EXPECT_NE(text.find("caf\xC3\xA9 \xF0\x9F\x98\x80"), std::string::npos) << "UTF-8 not kept as is";
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"settings", "settings.prev"}));

  Json::Value back;
  ASSERT_TRUE(ReadJsonFile(path_, back));
  EXPECT_EQ(back, value_);
}

// The file a write replaces is kept as PATH.prev, as a second name of the
// same file (no copy of its data), and only a file that was there: a first
// write leaves an older PATH.prev alone. A PATH.prev that is already the
// file itself (a write whose last rename failed) stays so, without a
// temporary name left behind.
TEST_F(WriteJsonFileTest, KeepsTheFileItReplacesAsPrev) {
  const std::string prev = JsonPreviousPath(path_);
  EXPECT_EQ(prev, path_ + ".prev");
  const std::string older = "{\"older\": true}\n";
  WriteFile(prev, older);
  ASSERT_TRUE(Write(value_));
  EXPECT_EQ(ReadFile(prev), older);

  const auto inode = [](const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  Json::Value next = value_;
  for (int round = 1; round <= 2; ++round) {
    const std::string replaced = ReadFile(path_);
    const ino_t replaced_inode = inode(path_);
    next["round"] = round;
    ASSERT_TRUE(Write(next));
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(ReadFile(prev), replaced) << round;
    EXPECT_EQ(inode(prev), replaced_inode) << round;
    EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"settings", "settings.prev"}));
  }

  ASSERT_EQ(unlink(prev.c_str()), 0);
  ASSERT_EQ(link(path_.c_str(), prev.c_str()), 0);
  const std::string kept = ReadFile(path_);
  ASSERT_TRUE(Write(value_));
  EXPECT_EQ(ReadFile(prev), kept);
  EXPECT_EQ(ReadFile(path_), JsonToStyledString(value_));
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"settings", "settings.prev"}));

  // No previous version can be kept where a directory stands: the write
  // fails before the file is replaced, and leaves no temporary name.
  ASSERT_EQ(unlink(prev.c_str()), 0);
  ASSERT_EQ(mkdir(prev.c_str(), 0755), 0);
  const std::string before = ReadFile(path_);
  EXPECT_FALSE(Write(next));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(ReadFile(path_), before);
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"settings", "settings.prev"}));
  ASSERT_EQ(rmdir(prev.c_str()), 0);
}

TEST_F(WriteJsonFileTest, KeepsThePermissionBitsOfTheOldFile) {
  const ScopedUmask mask(077);  // must not narrow the old bits
  // The set-group-ID and sticky bits too: a copy of only 0777 would drop them.
  for (const mode_t mode : {0640, 0600, 0604, 0755, 02640, 01644}) {
    WriteOldFile(mode);
    ASSERT_TRUE(Write(value_)) << std::oct << mode;
    EXPECT_EQ(ModeOf(path_), mode) << std::oct << mode;
  }
}

TEST_F(WriteJsonFileTest, NewFileGetsTheModeThatTheUmaskLeaves) {
  struct Row {
    mode_t mask;
    mode_t mode;
  };
  for (const Row row : {Row{022, 0644}, Row{077, 0600}, Row{027, 0640}, Row{0, 0666}}) {
    const ScopedUmask mask(row.mask);
    ASSERT_EQ(unlink(path_.c_str()) == 0 || errno == ENOENT, true);
    ASSERT_TRUE(Write(value_));
    EXPECT_EQ(ModeOf(path_), row.mode) << "umask " << std::oct << row.mask;
  }
}

TEST_F(WriteJsonFileTest, KeepsTheOwnerOfTheOldFileWhenRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  WriteOldFile(0640);
  ASSERT_EQ(chown(path_.c_str(), kNobody, kNobody), 0);
  ASSERT_TRUE(Write(value_));
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Reading through a link and then replacing the link would copy the target
// into a file of the writer's; following it on the write would let whoever
// planted it choose the file rewritten. Both are refused.
TEST_F(WriteJsonFileTest, RefusesASymbolicLinkAndLeavesBothAlone) {
  const std::string target = dir_.File("target");
  WriteFile(target, kOldText);
  ASSERT_EQ(symlink("target", path_.c_str()), 0);
  EXPECT_FALSE(Write(value_));
  EXPECT_EQ(errno, ELOOP) << std::strerror(errno);
  struct stat st {};
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
  EXPECT_EQ(ReadFile(target), kOldText);
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"settings", "target"}));
}

TEST_F(WriteJsonFileTest, NeverFollowsAPlantedLink) {
  const std::string victim = dir_.File("victim");
  WriteFile(victim, "victim");
  ASSERT_EQ(symlink("victim", dir_.File(".settings.tmp-planted").c_str()), 0);
  ASSERT_EQ(symlink("created-through-link", dir_.File(".settings.tmp-dangling").c_str()), 0);
  ASSERT_TRUE(Write(value_));
  EXPECT_EQ(ReadFile(victim), "victim");
  EXPECT_FALSE(test::FileExists(dir_.File("created-through-link")));
  EXPECT_EQ(ReadFile(path_), JsonToStyledString(value_));
}

TEST_F(WriteJsonFileTest, FailsWithTheSystemsReasonWhereNoFileCanBe) {
  WriteFile(dir_.File("plain"), "x");
  ASSERT_EQ(mkdir(dir_.File("dir").c_str(), 0755), 0);
  struct Row {
    std::string path;
    int error;
  };
  const std::vector<Row> rows = {
      {dir_.File("dir"), EISDIR},
      {dir_.File("settings/"), EISDIR},
      {dir_.File("absent/settings"), ENOENT},
      {dir_.File("plain/settings"), ENOTDIR},
  };
  const std::vector<std::string> names = dir_.Names();
  for (const Row& row : rows) {
    errno = 0;
    EXPECT_FALSE(WriteJsonFile(row.path, value_)) << row.path;
    EXPECT_EQ(errno, row.error) << row.path << ": " << std::strerror(errno);
    EXPECT_EQ(dir_.Names(), names) << row.path << ": a file was left behind";
  }
}

TEST_F(WriteJsonFileTest, ReadOnlyDirectoryGivesEacces) {
  WriteOldFile(0644);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(dir_.path().c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
  ExpectWriteInChildFails(EACCES, [] { return geteuid() == 0 ? BecomeNobody() : ""; });
  ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
}

TEST_F(WriteJsonFileTest, ReadOnlyFileSystemGivesErofs) {
  WriteOldFile(0644);
  ExpectWriteInChildFails(EROFS, [&] { return MountReadOnlyInPrivateNamespace(dir_.path()); });
}

TEST_F(WriteJsonFileTest, FileSizeLimitGivesEfbigAndKeepsTheOldFile) {
  WriteOldFile(0644);
  value_["big"] = std::string(64 * 1024, 'x');
  ExpectWriteInChildFails(EFBIG, [] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0 ? ""
                                                : SkipMark() + "setrlimit: " + ErrnoText(errno);
  });
}

// Whatever the reader would refuse is refused before any file is touched,
// with its own errno: otherwise one Save would leave a file that no program
// can load, and the tool could no longer repair it.
TEST_F(WriteJsonFileTest, RefusesWhatTheReaderWouldRefuseBeforeTouchingAnything) {
  const double inf = std::numeric_limits<double>::infinity();
  Json::Value infinite;
  infinite["list"].append(1);
  infinite["list"].append(-inf);
  Json::Value not_a_number;
  not_a_number["ratio"] = std::nan("");
  Json::Value large;
  large["text"] = std::string(kMaxJsonFileSize, 'x');
  Json::Value dense(Json::arrayValue);
  Json::Value row(Json::arrayValue);
  // One-line arrays of small numbers spend about three bytes a value:
  // 1050000 values pass the cap of their 3.2 MB text.
  for (int i = 0; i < 20; ++i) row.append(0);
  for (int i = 0; i < 50000; ++i) dense.append(row);
  struct Row {
    const char* name;
    Json::Value value;
    int error;
  };
  const Row rows[] = {
      {"infinite number", infinite, ERANGE},
      {"NaN", not_a_number, EDOM},
      {"one level too deep", Nested(kMaxJsonDepth + 1), EOVERFLOW},
      {"too many values for the text", dense, EOVERFLOW},
      {"text over the size limit", large, EFBIG},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::remove(path_.c_str());
    EXPECT_FALSE(Write(r.value));
    EXPECT_EQ(errno, r.error) << std::strerror(errno);
    EXPECT_TRUE(dir_.Names().empty()) << "a file was created";
    EXPECT_EQ(JsonFileRefusal(r.value), r.error);

    WriteOldFile(0644);
    EXPECT_FALSE(Write(r.value));
    EXPECT_EQ(errno, r.error);
    EXPECT_EQ(ReadFile(path_), kOldText);
  }
  // At the limits themselves the document is written and reads back.
  for (const Json::Value& value : {Nested(kMaxJsonDepth), Json::Value(std::string(1 << 20, 'y'))}) {
    EXPECT_EQ(JsonFileRefusal(value), 0);
    ASSERT_TRUE(Write(value));
    Json::Value back;
    ASSERT_TRUE(ReadJsonFile(path_, back));
    EXPECT_EQ(back, value);
  }
}

// Numbers compare by value: the reader keeps a whole number as a signed
// integer where jsoncpp may hold it as an unsigned one.
bool SameJson(const Json::Value& a, const Json::Value& b) {
  if (a.isNumeric() && b.isNumeric()) {
    if (a.isIntegral() != b.isIntegral()) return false;
    if (a.isIntegral()) {
      return a.isInt64() == b.isInt64() &&
             (a.isInt64() ? a.asInt64() == b.asInt64() : a.asUInt64() == b.asUInt64());
    }
    return a.asDouble() == b.asDouble();
  }
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.isArray()) {
    for (Json::ArrayIndex i = 0; i < a.size(); ++i) {
      if (!SameJson(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.isObject()) {
    for (auto it = a.begin(); it != a.end(); ++it) {
      const char* end = nullptr;
      const char* begin = it.memberName(&end);
      const Json::Value* other = b.find(begin, end);
      if (other == nullptr || !SameJson(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

// The rule that keeps the service startable: whatever WriteJsonFile accepts,
// ReadJsonFile reads back equal.
TEST_F(WriteJsonFileTest, WhateverIsWrittenReadsBackEqual) {
  int written = 0;
  int refused = 0;
  for (unsigned seed = 1; seed <= 400; ++seed) {
    const Json::Value document = DocumentGenerator(seed).Document();
    if (!WriteJsonFile(path_, document)) {
      EXPECT_NE(JsonFileRefusal(document), 0) << "seed " << seed << ": " << std::strerror(errno);
      ++refused;
      continue;
    }
    ++written;
    Json::Value back;
    std::string error;
    ASSERT_TRUE(ReadJsonFile(path_, back, &error)) << "seed " << seed << ": " << error;
    EXPECT_TRUE(SameJson(back, document)) << "seed " << seed;
  }
  // Both sides of the rule ran: most documents are written, and some of
  // those near the limits are refused.
  EXPECT_GT(written, 300);
  EXPECT_GT(refused, 5);
}

// The last step of a save that can fail for want of a right, opening the
// directory for its sync, comes before the rename: a directory that can be
// written and searched but not read fails the save with the old file as it
// was, instead of failing after the new one is in place.
TEST_F(WriteJsonFileTest, AnUnreadableDirectoryFailsBeforeTheRename) {
  const std::string folder = dir_.File("wx");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string path = folder + "/settings";
  WriteFile(path, kOldText);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0333), 0);
  const Json::Value value = value_;
  const ChildOutcome outcome = RunInChild([&] {
    if (geteuid() == 0) {
      const std::string skip = BecomeNobody();
      if (!skip.empty()) return skip;
    }
    ChildChecks checks;
    checks.Expect(!WriteJsonFile(path, value), "the write succeeded");
    checks.ExpectErrno(EACCES, "the write");
    return checks.failures();
  });
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
  if (outcome.skipped) GTEST_SKIP() << outcome.message;
  EXPECT_EQ(outcome.message, "");
  EXPECT_EQ(ReadFile(path), kOldText);
  EXPECT_EQ(TempDir::NamesIn(folder), std::vector<std::string>{"settings"});
}

// A writer in the file's group keeps the group, so the programs that read
// the file through it still can; run as root, which can set the scene.
TEST_F(WriteJsonFileTest, AGroupMemberKeepsTheFilesGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "setting up another user's file needs root";
  constexpr gid_t kGroup = 4242;
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  WriteOldFile(0660);
  ASSERT_EQ(chown(path_.c_str(), 0, kGroup), 0);
  const Json::Value value = value_;
  const std::string path = path_;
  const ChildOutcome outcome = RunInChild([&] {
    const gid_t groups[] = {kGroup};
    if (setgroups(1, groups) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      return SkipMark() + "cannot become a member of group " + std::to_string(kGroup) + ": " +
             ErrnoText(errno);
    }
    ChildChecks checks;
    checks.Expect(WriteJsonFile(path, value), "the write failed: " + ErrnoText(errno));
    return checks.failures();
  });
  if (outcome.skipped) GTEST_SKIP() << outcome.message;
  EXPECT_EQ(outcome.message, "");
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, kGroup);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
}

// Strings are byte strings: bytes of 0x80 and above that are not UTF-8, in
// a value or a member name, are written as they are (never as an escape of
// something else) and read back the same, so a store that loaded such a
// file can save it again and the next load sees the same bytes.
TEST_F(WriteJsonFileTest, WritesStringBytesThatAreNotUtf8AsTheyAre) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string written;  // the string as the file holds it, quotes included
  };
  const std::vector<Row> rows = {
      {"byte 0xFF", "a\xFF!", "\"a\xFF!\""},
      {"Latin-1", "caf\xE9", "\"caf\xE9\""},
      {"lone continuation byte", "\x80", "\"\x80\""},
      {"encoded surrogate", "\xED\xA0\x80", "\"\xED\xA0\x80\""},
      {"overlong form", "k\xC0\xAF", "\"k\xC0\xAF\""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\"\xF4\x90\x80\x80\""},
      {"six-byte form", "\xFC\x83\xBF\xBF\xBF\xBF", "\"\xFC\x83\xBF\xBF\xBF\xBF\""},
      {"cut short", "\xF0\x9F\x98", "\"\xF0\x9F\x98\""},
      {"beside escaped bytes", "\xE9\"\\\n\xFF/\x7F", "\"\xE9\\\"\\\\\\n\xFF/\x7F\""},
  };
  WriteOldFile(0644);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Json::Value document;
    document["text"] = row.bytes;
    document["list"].append(row.bytes);
    document["nested"][row.bytes] = 1;
    EXPECT_EQ(JsonFileRefusal(document), 0);
    ASSERT_TRUE(Write(document)) << std::strerror(errno);
    const std::string text = ReadFile(path_);
    EXPECT_NE(text.find("\"text\" : " + row.written), std::string::npos) << text;
    EXPECT_NE(text.find("[ " + row.written + " ]"), std::string::npos) << text;
    EXPECT_NE(text.find(row.written + " : 1"), std::string::npos) << text;
    Json::Value back;
    ASSERT_TRUE(ReadJsonFile(path_, back));
    EXPECT_EQ(back, document);
    ASSERT_TRUE(ParseJson(JsonToString(document), back));
    EXPECT_EQ(back, document);
    // The reader alone, on a text written by hand.
    ASSERT_TRUE(ParseJson("{" + row.written + ": " + row.written + "}", back));
    EXPECT_EQ(back.getMemberNames(), std::vector<std::string>{row.bytes});
    EXPECT_EQ(back[row.bytes].asString(), row.bytes);
  }
  // The top-level document a string of its own.
  const Json::Value alone("\xF0\x9F\x98");
  ASSERT_TRUE(Write(alone));
  EXPECT_EQ(ReadFile(path_), "\"\xF0\x9F\x98\"\n");
  // Wherever such a byte falls among the plain ones, which both sides step
  // over eight at a time, in a string and in a member name.
  for (const char* byte : {"\xFF", "\xE9", "\x80"}) {
    for (std::size_t at = 0; at <= 17; ++at) {
      std::string bytes(17, 'a');
      bytes.insert(at, byte);
      Json::Value document;
      document[bytes] = bytes;
      EXPECT_EQ(JsonFileRefusal(document), 0) << at;
      const std::string text = JsonToStyledString(document);
      EXPECT_EQ(text, "{\n    \"" + bytes + "\" : \"" + bytes + "\"\n}\n");
      Json::Value back;
      ASSERT_TRUE(ParseJson(text, back)) << at;
      EXPECT_EQ(back, document) << at;
    }
  }
}

// A child that holds an exclusive flock on `path` until told to go, as a
// writer does on its temporary file while it saves.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path)
      : go_(MakePipe()), child_(Subprocess::Fork([this, path] {
          close(go_[1]);
          const int fd = open(path.c_str(), O_RDONLY);
          const char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
          if (write(STDOUT_FILENO, &ok, 1) != 1) return 1;
          char byte;
          while (read(go_[0], &byte, 1) < 0 && errno == EINTR) {
          }
          return 0;
        })) {
    close(go_[0]);
    locked_ = child_.ReadUntil("y") == "y";
  }
  ~LockHolder() { Release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool locked() const { return locked_; }

  // Lets the child exit; the kernel drops its lock with it.
  void Release() {
    if (go_[1] < 0) return;
    close(go_[1]);
    go_[1] = -1;
    child_.Wait();
  }

 private:
  static std::array<int, 2> MakePipe() {
    std::array<int, 2> fds{-1, -1};
    if (pipe(fds.data()) != 0) fds = {-1, -1};
    return fds;
  }

  std::array<int, 2> go_;
  Subprocess child_;
  bool locked_ = false;
};

// A temporary name of a previous version belongs to the writer whose
// temporary file has the same suffix: it goes with that file's writer,
// and alone when that file is gone.
TEST_F(WriteJsonFileTest, RemovesTheTemporaryFilesOfDeadWritersOnly) {
  const std::string dead = ".settings.tmp-1-0-dead";
  const std::string live = ".settings.tmp-2-0-a1";
  const std::string other = ".other.tmp-3-0-dead";
  const std::string folder = ".settings.tmp-4-0-folder";
  const std::string dead_prev = ".settings.prev-tmp-1-0-dead";
  const std::string live_prev = ".settings.prev-tmp-2-0-a1";
  const std::string orphan_prev = ".settings.prev-tmp-5-0-0";
  // Not a suffix of this library's: another file's name, never removed.
  const std::string lookalike = ".settings.prev-tmp-x.tmp-6-0-0";
  for (const std::string& name :
       {dead, live, other, dead_prev, live_prev, orphan_prev, lookalike}) {
    WriteFile(dir_.File(name), "{\"par");
  }
  ASSERT_EQ(mkdir(dir_.File(folder).c_str(), 0755), 0);
  LockHolder holder(dir_.File(live));
  ASSERT_TRUE(holder.locked());

  ASSERT_TRUE(Write(value_));
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(dir_.Names(),
            (std::vector<std::string>{other, live_prev, lookalike, live, folder, "settings"}));

  holder.Release();  // the writer dies; its file is now stale
  ASSERT_TRUE(Write(value_));
  EXPECT_EQ(dir_.Names(),
            (std::vector<std::string>{other, lookalike, folder, "settings", "settings.prev"}));
}

}  // namespace
}  // namespace vexora
