// The strict reader on hand-made texts that the conformance corpus does not
// hold, and the whole-file reader and writer against the file system: file
// kinds, permissions, owners, links, read-only places, size limits and the
// temporary files of writers that died.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"
#include "vexora/json_io.h"

namespace vexora {
namespace {

using namespace std::string_literals;
using testing::BecomeNobody;
using testing::ChildChecks;
using testing::ChildOutcome;
using testing::ErrnoText;
using testing::kNobody;
using testing::MountReadOnlyInPrivateNamespace;
using testing::ReadFile;
using testing::RunInChild;
using testing::SkipMark;
using testing::TempDir;
using testing::WriteFile;

// Stat follows links, so the mode is that of the target. The mask 07777 drops the file type and
// keeps the permission, set-id and sticky bits. A failed stat is recorded as a test failure and
// gives 0, since st starts zeroed.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// umask() returns the mask it replaces, so one call both sets the new mask and saves the old one.
// The mask belongs to the whole process; restoring it in the destructor keeps a failed ASSERT,
// which returns early, from leaking it into later tests.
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
  // Without O_NONBLOCK, opening some kinds of file could wait for a peer. errno is read straight
  // after the failed open, before another call can change it.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

// Puts `depth` copies of `open` before a single 0 and as many of `close` after it: Nested("[",
// "]", 2) gives [[0]]. The length of `open` decides at which offset a given level starts.
std::string Nested(const std::string& open, const std::string& close, int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += "0";
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// ---------------------------------------------------------------------------
// ParseJson

struct ParseRow {
  const char* name;
  // A std::string rather than a C string, because some rows hold a NUL byte that must reach the
  // parser; those rows use the s suffix, which keeps the full literal length.
  std::string text;
  bool accepted;
  const char* error;  // the whole description for a refused text
};

TEST(ParseJson, DecidesHandMadeTextsStrictly) {
  const std::string depth_limit = std::to_string(kMaxJsonDepth);
  // Offsets count bytes from 0, and the depth rows hold for a limit of 128. The 129th "[" is at
  // offset 128. Each {"k": takes 5 bytes, so the 129th brace is at 128 * 5 = 640. The mixed row
  // opens two levels per 6-byte unit after one "[": the 64th unit starts at 1 + 63 * 6 = 379 and
  // its "[", level 129, is at 384. Bad UTF-8 is reported at the first byte of its sequence, a bad
  // surrogate just after the escape that shows it.
  const std::vector<ParseRow> rows = {
      {"NUL inside a string", "[\"a\0b\"]"s, false, "control character in string at offset 3"},
      {"NUL after the document", "{}\0"s, false, "trailing content after the document at offset 2"},
      {"NUL between values", "[1,\0 2]"s, false, "value expected at offset 3"},
      {"NUL alone", "\0"s, false, "value expected at offset 0"},
      {"byte order mark", "\xEF\xBB\xBF{}", false, "value expected at offset 0"},
      {"arrays at the depth limit", Nested("[", "]", kMaxJsonDepth), true, ""},
      {"objects at the depth limit", Nested("{\"k\":", "}", kMaxJsonDepth), true, ""},
      {"arrays one past the limit", Nested("[", "]", kMaxJsonDepth + 1), false,
       "nesting too deep at offset 128"},
      {"objects one past the limit", Nested("{\"k\":", "}", kMaxJsonDepth + 1), false,
       "nesting too deep at offset 640"},
      {"mixed one past the limit", "[" + Nested("{\"k\":[", "]}", kMaxJsonDepth / 2), false,
       "nesting too deep at offset 384"},
      {"4-byte UTF-8", "[\"\xF0\x9F\x98\x80\"]", true, ""},
      {"highest code point", "[\"\xF4\x8F\xBF\xBF\"]", true, ""},
      {"last code point before the surrogates", "[\"\xED\x9F\xBF\"]", true, ""},
      {"escaped surrogate pair", "[\"\\uD83D\\uDE00\"]", true, ""},
      {"lone high surrogate escape", "[\"\\uD800\"]", false,
       "unpaired high surrogate in \\u escape at offset 8"},
      {"high surrogate escape before a letter", "[\"\\uD800\\u0041\"]", false,
       "unpaired high surrogate in \\u escape at offset 14"},
      {"lone low surrogate escape", "[\"\\uDC00\"]", false,
       "lone low surrogate in \\u escape at offset 8"},
      {"lone continuation byte", "[\"\x80\"]", false, "invalid UTF-8 at offset 2"},
      {"overlong 2-byte form", "[\"\xC0\xAF\"]", false, "invalid UTF-8 at offset 2"},
      {"overlong 3-byte form", "[\"\xE0\x80\xAF\"]", false, "invalid UTF-8 at offset 2"},
      {"encoded surrogate", "[\"\xED\xA0\x80\"]", false, "invalid UTF-8 at offset 2"},
      {"above U+10FFFF", "[\"\xF4\x90\x80\x80\"]", false, "invalid UTF-8 at offset 2"},
      {"byte 0xFF in a key", "{\"\xFF\":1}", false, "invalid UTF-8 at offset 2"},
      {"bad continuation", "[\"\xE2\x28\xA1\"]", false, "invalid UTF-8 at offset 2"},
      {"sequence cut by the quote", "[\"\xE2\x82\"]", false, "invalid UTF-8 at offset 2"},
      {"sequence cut by the end", "[\"\xF0\x9F\x98", false, "invalid UTF-8 at offset 2"},
  };
  // The output starts as a marker value, so a parser that cleared or half filled it before
  // refusing the text would be caught.
  for (const ParseRow& row : rows) {
    Json::Value out("untouched");
    std::string error;
    EXPECT_EQ(ParseJson(row.text, out, &error), row.accepted) << row.name << ": " << error;
    if (!row.accepted) {
      EXPECT_EQ(error, row.error) << row.name;
      EXPECT_EQ(out, Json::Value("untouched")) << row.name << ": a refused text changed the output";
    }
  }
}

// The depth check has to stop the parser on the way down: a recursive reader that went through
// 200000 levels first could run out of stack and kill the test program. The first text never
// closes its brackets, so the depth must be refused before the missing end is noticed.
TEST(ParseJson, RefusesVeryDeepNestingWithoutExhaustingTheStack) {
  const int depth = 200000;
  const std::vector<std::string> texts = {
      std::string(depth, '['),
      Nested("[", "]", depth),
      Nested("{\"k\":", "}", depth),
  };
  for (const std::string& text : texts) {
    Json::Value out("untouched");
    std::string error;
    // Only the first bytes go into the failure message, as the texts run to a million bytes and
    // more.
    EXPECT_FALSE(ParseJson(text, out, &error)) << text.substr(0, 10);
    // Compares the 17 characters up to and including the space after "deep"; the offset that
    // follows differs between arrays and objects.
    EXPECT_EQ(error.compare(0, 17, "nesting too deep "), 0) << error;
    EXPECT_EQ(out, Json::Value("untouched"));
  }
}

// The second "a" replaces the number 1 with an object, so the later value wins even when its type
// differs, and the outer object ends with two members. The same rule holds one level down, where
// "k" goes from true to "last".
TEST(ParseJson, DuplicateKeysKeepTheLastValue) {
  Json::Value out;
  ASSERT_TRUE(ParseJson(R"({"a":1,"b":2,"a":{"k":true,"k":"last"}})", out));
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(out["b"], 2);
  ASSERT_TRUE(out["a"].isObject());
  EXPECT_EQ(out["a"].size(), 1u);
  EXPECT_EQ(out["a"]["k"], "last");
}

TEST(ParseJson, DecodesEscapesToTheirUtf8Bytes) {
  Json::Value out;
  // The raw string leaves the escapes for the JSON parser to decode. The pair D83D DE00 combines
  // to 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600, which takes four UTF-8 bytes. U+FFFF is a
  // noncharacter but not a surrogate, so it is accepted.
  ASSERT_TRUE(ParseJson(R"(["\uD83D\uDE00", "\u00e9", "\uFFFF", "\u0041\/"])", out));
  EXPECT_EQ(out[0].asString(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(out[1].asString(), "\xC3\xA9");
  EXPECT_EQ(out[2].asString(), "\xEF\xBF\xBF");
  EXPECT_EQ(out[3].asString(), "A/");
}

TEST(ParseJson, NulEscapesInKeysAndValuesRoundTrip) {
  // The explicit lengths are needed: built from the pointer alone, the strings would stop at the
  // NUL and become "k" and "va".
  const std::string key("k\0ey", 4);
  const std::string value("va\0lue", 6);
  Json::Value out;
  ASSERT_TRUE(ParseJson(R"({"k\u0000ey":"va\u0000lue","key":1})", out));
  ASSERT_EQ(out.size(), 2u);
  ASSERT_TRUE(out.isMember(key));
  EXPECT_EQ(out[key].asString(), value);
  EXPECT_EQ(out["key"], 1);  // a distinct member, not the same key cut at the NUL

  // Both writers are checked, since each must escape the NUL in the key as well as in the value
  // for the text to parse back to the same two members.
  for (const std::string& text : {JsonToString(out), JsonToStyledString(out)}) {
    EXPECT_EQ(text.find('\0'), std::string::npos) << "a NUL must be written escaped";
    Json::Value again;
    ASSERT_TRUE(ParseJson(text, again)) << text;
    EXPECT_EQ(again, out);
    EXPECT_EQ(again[key].asString(), value);
  }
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

// errno tells the two kinds of refusal apart: a system failure leaves its own code, while a file
// that opens but is refused for its kind or content leaves 0. As Read presets EINTR, a 0 here
// shows that the reader cleared errno itself.
TEST_F(ReadJsonFileTest, RefusesWhatIsNotAReadableJsonFile) {
  WriteFile(dir_.File("file"), "{}");
  WriteFile(dir_.File("broken"), "{\"a\":}");
  WriteFile(dir_.File("empty"), "");
  ASSERT_EQ(mkdir(dir_.File("dir").c_str(), 0755), 0);
  // The target is resolved relative to the link's own directory. Nothing may create "absent"
  // there: two other rows count on it being missing too.
  ASSERT_EQ(symlink("absent", dir_.File("dangling").c_str()), 0);
  struct Row {
    std::string path;
    int error;
  };
  // The device rows take their expected errno from a real open, so they hold both where the device
  // opens, giving 0, and where this user is refused it.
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

// The reader itself puts no demand on the top-level type, so an array is fine here. Spaces and the
// newline around the document are skipped, which the compact text written back shows.
TEST_F(ReadJsonFileTest, ReadsAnyJsonDocumentAndFollowsLinks) {
  WriteFile(dir_.File("array"), " [1, \"two\", null] \n");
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
  // A plain read-only open of a FIFO blocks until a writer comes, so the reader has to avoid that
  // wait. The checks are gathered as text in the child and judged here through the outcome's
  // message, where empty means that all passed.
  const ChildOutcome outcome = RunInChild([&] {
    ChildChecks checks;
    Json::Value out("untouched");
    errno = EINTR;
    checks.Expect(!ReadJsonFile(fifo, out), "a FIFO without a writer was read");
    checks.ExpectErrno(0, "FIFO without a writer");
    // With a writer that has already written a document, the refusal still
    // stands: a FIFO is not a settings file, however it is fed.
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    // The FIFO was opened for reading and writing because a write-only non-blocking open fails
    // with ENXIO while nobody reads. Keeping this descriptor open also keeps the two bytes in the
    // pipe for the read that follows.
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
  // Spaces after a document are legal JSON, so both files hold a valid text and only the size can
  // decide. The replacement swaps two bytes for two and leaves the length at exactly
  // kMaxJsonFileSize; the later append makes it one byte more.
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
    // Root may read a file whatever its mode, so the test would prove nothing as root. An ordinary
    // user needs no switch: mode 0000 shuts out the owner as well.
    if (geteuid() == 0) {
      const std::string skip = BecomeNobody();
      if (!skip.empty()) return skip;
    }
    ChildChecks checks;
    Json::Value out("untouched");
    // The control file lies in the same directory, so its success shows that the EACCES below
    // comes from the locked file and not from an unreachable path.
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
  // The value gathers what a writer could damage: a fraction, a null inside a list, two- and
  // four-byte UTF-8, a percent sign, and NULs in a key and a string, whose explicit lengths keep
  // the bytes after the NUL.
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
    // chmod sets the exact bits whatever the umask is, so callers can use this under a
    // ScopedUmask. A failing ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(chmod(path_.c_str(), mode), 0);
  }

  // Writes value_ in a child process after `prepare` (which returns "" or a
  // skip answer) and expects the write to fail with `error`, leaving the old
  // file as it was and no temporary file.
  void ExpectWriteInChildFails(int error, const std::function<std::string()>& prepare) {
    // The preparations change state of the whole process, such as its user, its limits or its
    // signal handling, so they run in a child and cannot reach later tests. A non-empty answer
    // from `prepare` ends the child before it writes anything.
    const ChildOutcome outcome = RunInChild([&] {
      const std::string skip = prepare();
      if (!skip.empty()) return skip;
      ChildChecks checks;
      checks.Expect(!Write(value_), "the write succeeded");
      checks.ExpectErrno(error, "the write");
      return checks.failures();
    });
    // The skip returns from this helper only: the caller's remaining lines, such as restoring a
    // directory's mode, still run.
    if (outcome.skipped) GTEST_SKIP() << outcome.message;
    EXPECT_EQ(outcome.message, "");
    EXPECT_EQ(ReadFile(path_), kOldText);
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"settings"});
  }

  // The order of these members matters: path_ is built from dir_ in the constructor, so dir_ must
  // be declared before it.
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
  // The exact list of names shows both that the file is there and that no temporary file stayed
  // beside it.
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"settings"});

  Json::Value back;
  ASSERT_TRUE(ReadJsonFile(path_, back));
  EXPECT_EQ(back, value_);
}

// Bits passed only at creation would be cut by the umask: 0640 under 077 leaves 0600. Each round
// sets the old file's mode afresh, so no round rests on what the one before it left.
TEST_F(WriteJsonFileTest, KeepsThePermissionBitsOfTheOldFile) {
  const ScopedUmask mask(077);  // must not narrow the old bits
  for (const mode_t mode : {0640, 0600, 0604, 0755}) {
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
    // The old file must go first, or its bits would be kept instead of the umask applied. ENOENT
    // is fine in the first round, when nothing has been written yet. The modes follow from 0666
    // with the mask's bits cleared, for example 0640 for 027.
    ASSERT_EQ(unlink(path_.c_str()) == 0 || errno == ENOENT, true);
    ASSERT_TRUE(Write(value_));
    EXPECT_EQ(ModeOf(path_), row.mode) << "umask " << std::oct << row.mask;
  }
}

// A replacement file made by root belongs to root, so owner and group have to be carried over
// explicitly; otherwise the former owner could lose access to settings with mode 0640.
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
  // lstat looks at the link itself; stat would follow it and report a regular file even with the
  // link intact.
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
  EXPECT_EQ(ReadFile(target), kOldText);
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"settings", "target"}));
}

// The planted names share the prefix of the writer's temporary files. Opening the first link for
// writing could overwrite the victim, and creating a file through the dangling one would bring its
// target into being. The save itself must still succeed.
TEST_F(WriteJsonFileTest, NeverFollowsAPlantedLink) {
  const std::string victim = dir_.File("victim");
  WriteFile(victim, "victim");
  ASSERT_EQ(symlink("victim", dir_.File(".settings.tmp-planted").c_str()), 0);
  ASSERT_EQ(symlink("created-through-link", dir_.File(".settings.tmp-dangling").c_str()), 0);
  ASSERT_TRUE(Write(value_));
  EXPECT_EQ(ReadFile(victim), "victim");
  EXPECT_FALSE(testing::FileExists(dir_.File("created-through-link")));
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
  // Taken once before the loop and compared after every row, so a temporary file left by any
  // failed write shows up under the path that caused it.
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
    // Mode bits do not stop root, so the directory goes to the user that the child turns into. The
    // old file stays as it is: replacing it needs write permission on the directory, and that is
    // what is missing.
    ASSERT_EQ(chown(dir_.path().c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
  ExpectWriteInChildFails(EACCES, [] { return geteuid() == 0 ? BecomeNobody() : ""; });
  // Gives the owner write permission again, without which an ordinary user could not remove the
  // file inside the directory.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
}

// Unlike a directory's mode bits, a read-only mount refuses writes even to root, so the child
// needs no change of user for the write to fail.
TEST_F(WriteJsonFileTest, ReadOnlyFileSystemGivesErofs) {
  WriteOldFile(0644);
  ExpectWriteInChildFails(EROFS, [&] { return MountReadOnlyInPrivateNamespace(dir_.path()); });
}

TEST_F(WriteJsonFileTest, FileSizeLimitGivesEfbigAndKeepsTheOldFile) {
  WriteOldFile(0644);
  // 65536 bytes of text against the child's limit of 4096: the write can start and then fails
  // partway, which is the case where a half-written temporary file must be removed and the old
  // file kept.
  value_["big"] = std::string(64 * 1024, 'x');
  ExpectWriteInChildFails(EFBIG, [] {
    // Going past the limit raises SIGXFSZ, which by default kills the process; with the signal
    // ignored, the write fails with EFBIG instead.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0 ? ""
                                                : SkipMark() + "setrlimit: " + ErrnoText(errno);
  });
}

TEST_F(WriteJsonFileTest, RefusesInfinityBeforeWritingAnything) {
  const double inf = std::numeric_limits<double>::infinity();
  Json::Value nested;
  nested["list"].append(1);
  nested["list"].append(-inf);
  // One infinity is the whole document and the other, a negative one, sits in a list inside an
  // object, so the check has to go through the entire value.
  for (const Json::Value& value : {Json::Value(inf), nested}) {
    // Each value is tried first with no file and then over an old one. The removal also clears the
    // old file that the previous round left.
    std::remove(path_.c_str());
    EXPECT_FALSE(Write(value));
    EXPECT_EQ(errno, ERANGE);
    EXPECT_TRUE(dir_.Names().empty()) << "a file was created";

    WriteOldFile(0644);
    EXPECT_FALSE(Write(value));
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(ReadFile(path_), kOldText);
  }
}

// Strings are written with their bytes as they are, so a string or key that
// is not UTF-8 would give a file that the reader refuses; through the store,
// one bad SetData and Save would leave a file that no program can load.
TEST_F(WriteJsonFileTest, RefusesInvalidUtf8BeforeWritingAnything) {
  // The four values put the bad bytes in different places: a member's string, a list element, a
  // nested key and a top-level string. All must be refused with EILSEQ before the old file is
  // touched.
  std::vector<Json::Value> values(4);
  values[0]["text"] = "a\xFF!";
  values[1]["list"].append("\xED\xA0\x80");  // an encoded surrogate
  values[2]["nested"]["k\xC0\xAF"] = 1;      // an overlong key
  values[3] = Json::Value("\xF0\x9F\x98");   // cut short
  WriteOldFile(0644);
  for (const Json::Value& value : values) {
    EXPECT_FALSE(Write(value)) << JsonToString(value);
    EXPECT_EQ(errno, EILSEQ) << std::strerror(errno);
    EXPECT_EQ(ReadFile(path_), kOldText);
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"settings"});
  }
}

// A child that holds an exclusive flock on `path` until told to go, as a
// writer does on its temporary file while it saves.
class LockHolder {
 public:
  // Two pipes order the steps. The child sends one byte on `ready` once it has tried for the lock,
  // and the constructor waits for it, so the caller never runs ahead of the lock. Nothing is ever
  // sent on `go`: closing its write end is the signal to exit. If a pipe cannot be made, pid_
  // stays -1 and locked() is false.
  explicit LockHolder(const std::string& path) {
    int ready[2];
    int go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      // The child must drop its own copy of the write end, or its read on `go` would never see the
      // end of the pipe and Release would wait forever.
      close(go[1]);
      const int fd = open(path.c_str(), O_RDONLY);
      const char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      char byte;
      // Waits for the end of the pipe, which read reports as 0; only a read interrupted by a
      // signal is tried again.
      while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
      }
      // _exit skips the exit handlers and the buffered output that the child inherited from the
      // test program.
      _exit(0);
    }
    // With the parent's copy closed, a child that dies before answering ends the pipe: the read
    // below returns 0 and locked_ stays false instead of the test hanging.
    close(ready[1]);
    close(go[0]);
    go_ = go[1];
    char ok = 'n';
    locked_ = read(ready[0], &ok, 1) == 1 && ok == 'y';
    close(ready[0]);
  }
  ~LockHolder() { Release(); }

  bool locked() const { return locked_; }

  // Lets the child exit; the kernel drops its lock with it.
  void Release() {
    // Makes a second call harmless: after an explicit Release, the destructor finds pid_ at -1 and
    // does not close go_ again.
    if (pid_ <= 0) return;
    close(go_);
    int status;
    // Waiting for the exit guarantees that the lock is gone when Release returns, so the next save
    // already finds the file unlocked.
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool locked_ = false;
};

// Only an unlocked regular file with this settings file's own prefix counts as stale. The first
// save therefore removes `dead` and spares three others: `live` is locked, `other` belongs to
// another file name, and `folder` is a directory. Once the holder is released, the second save
// removes `live` too.
TEST_F(WriteJsonFileTest, RemovesTheTemporaryFilesOfDeadWritersOnly) {
  const std::string dead = ".settings.tmp-1-0-dead";
  const std::string live = ".settings.tmp-2-0-live";
  const std::string other = ".other.tmp-3-0-dead";
  const std::string folder = ".settings.tmp-4-0-folder";
  for (const std::string& name : {dead, live, other}) WriteFile(dir_.File(name), "{\"par");
  ASSERT_EQ(mkdir(dir_.File(folder).c_str(), 0755), 0);
  LockHolder holder(dir_.File(live));
  ASSERT_TRUE(holder.locked());

  ASSERT_TRUE(Write(value_));
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{other, live, folder, "settings"}));

  holder.Release();  // the writer dies; its file is now stale
  ASSERT_TRUE(Write(value_));
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{other, folder, "settings"}));
}

}  // namespace
}  // namespace vexora
