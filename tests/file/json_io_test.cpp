// The strict reader on hand-made texts that the conformance corpus does not
// hold, and the whole-file reader and writer against the file system: file
// kinds, permissions, owners, links, read-only places, size limits and the
// temporary files of writers that died.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <json/writer.h>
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
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "large_texts.h"
#include "subprocess.h"
#include "temp_dir.h"
#include "vexora/json_io.h"

namespace vexora {
namespace {

using namespace std::string_literals;
using test::BecomeNobody;
using test::ChildChecks;
using test::ChildOutcome;
using test::ErrnoText;
using test::kNobody;
using test::MountReadOnlyInPrivateNamespace;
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
  std::string name;
  std::string text;
  bool accepted;
  const char* error;  // the whole description for a refused text
  // The value of an accepted text, its kind included (Json::Value's ==
  // tells an Int64 from a UInt64 and a double); null where not compared.
  Json::Value value = Json::Value();
};

TEST(ParseJson, DecidesHandMadeTextsStrictly) {
  std::vector<ParseRow> rows = {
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
      {"last low surrogate escape alone", "[\"\\uDFFF\"]", false,
       "lone low surrogate in \\u escape at offset 8"},
      {"last high surrogate escape alone", "[\"\\uDBFF\"]", false,
       "unpaired high surrogate in \\u escape at offset 8"},
      {"high surrogate escape before a high one", "[\"\\uD800\\uDBFF\"]", false,
       "unpaired high surrogate in \\u escape at offset 14"},
      {"high surrogate escape before one above the low ones", "[\"\\uD800\\uE000\"]", false,
       "unpaired high surrogate in \\u escape at offset 14"},
      {"high surrogate escape before another escape", "[\"\\uD800\\n\"]", false,
       "unpaired high surrogate in \\u escape at offset 8"},
      // Escapes at the edges of the surrogates and of the UTF-8 lengths
      // decode to exactly these bytes.
      {"first surrogate pair", "\"\\uD800\\uDC00\"", true, "", "\xF0\x90\x80\x80"},
      {"last surrogate pair", "\"\\uDBFF\\uDFFF\"", true, "", "\xF4\x8F\xBF\xBF"},
      {"escapes around the surrogates", "\"\\uD7FF\\uE000\"", true, "", "\xED\x9F\xBF\xEE\x80\x80"},
      {"escapes at the 1- and 2-byte edge", "\"\\u007F\\u0080\"", true, "", "\x7F\xC2\x80"},
      {"escapes at the 2- and 3-byte edge", "\"\\u07FF\\u0800\"", true, "", "\xDF\xBF\xE0\xA0\x80"},
      {"escapes at the 3- and 4-byte edge", "\"\\uFFFF\\uD800\\uDC00\"", true, "",
       "\xEF\xBF\xBF\xF0\x90\x80\x80"},
      // Raw bytes: below 0x20 refused, whether the byte scan meets them one
      // at a time or in a word of eight; blank and DEL are plain.
      {"raw 0x1F in a string", "[\"\x1F\"]", false, "control character in string at offset 2"},
      {"raw 0x1F among plain bytes", "[\"abcdefghij\x1Fklmnop\"]", false,
       "control character in string at offset 12"},
      {"raw blank and DEL in a string", "\" \x7F\"", true, "", " \x7F"},
      {"CR and CRLF between tokens", "\r{\r\n\"k\"\r:\r[1\r,\r\n2]\r\n}\r\n", true, ""},
      // Integers are Int64 down to its lowest and up to its highest, then
      // UInt64 up to its highest, then doubles.
      {"lowest Int64", "-9223372036854775808", true, "", Json::Int64{INT64_MIN}},
      {"one below the lowest Int64", "-9223372036854775809", true, "", -9223372036854775808.0},
      {"highest Int64", "9223372036854775807", true, "", Json::Int64{INT64_MAX}},
      {"one above the highest Int64", "9223372036854775808", true, "",
       Json::UInt64{9223372036854775808U}},
      {"highest UInt64", "18446744073709551615", true, "", Json::UInt64{UINT64_MAX}},
      {"one above the highest UInt64", "18446744073709551616", true, "", 18446744073709551616.0},
      // Inside a string, bytes of 0x80 and above are taken as they are,
      // UTF-8 or not; outside one, JSON has no place for them.
      {"lone continuation byte", "[\"\x80\"]", true, ""},
      {"overlong 2-byte form", "[\"\xC0\xAF\"]", true, ""},
      {"overlong 3-byte form", "[\"\xE0\x80\xAF\"]", true, ""},
      {"encoded surrogate", "[\"\xED\xA0\x80\"]", true, ""},
      {"above U+10FFFF", "[\"\xF4\x90\x80\x80\"]", true, ""},
      {"byte 0xFF in a key", "{\"\xFF\":1}", true, ""},
      {"bad continuation", "[\"\xE2\x28\xA1\"]", true, ""},
      {"sequence cut by the quote", "[\"\xE2\x82\"]", true, ""},
      {"sequence cut by the end", "[\"\xF0\x9F\x98", false, "unterminated string at offset 5"},
      {"control character after a high byte", "[\"\xE9\x01\"]", false,
       "control character in string at offset 3"},
      {"high byte as a value", "[\xE9]", false, "value expected at offset 1"},
      {"high byte as a key", "{\xFF:1}", false, "string key expected at offset 1"},
      {"high byte between values", "[1\xC3\xA9]", false, "',' or ']' expected at offset 2"},
      {"high byte after the document", "{}\xFF", false,
       "trailing content after the document at offset 2"},
  };
  // Doubles of about the length of the conversion's buffer on the stack
  // (64 bytes, the NUL included; a longer text goes through the heap):
  // digits beyond the 64-bit range, a fraction, an exponent.
  struct Long {
    std::size_t length;
    double digits;
    double exponent;
  };
  for (const Long& n : {Long{63, 1e62, 1e-2}, Long{64, 1e63, 1e-1}, Long{65, 1e64, 1.0}}) {
    const std::string length = std::to_string(n.length) + "-byte ";
    rows.push_back({length + "integer", "1" + std::string(n.length - 1, '0'), true, "", n.digits});
    rows.push_back({length + "fraction", "-1.5" + std::string(n.length - 4, '0'), true, "", -1.5});
    rows.push_back(
        {length + "exponent", "1" + std::string(n.length - 5, '0') + "e-60", true, "", n.exponent});
  }
  for (const ParseRow& row : rows) {
    Json::Value out("untouched");
    std::string error;
    EXPECT_EQ(ParseJson(row.text, out, &error), row.accepted) << row.name << ": " << error;
    if (row.accepted && !row.value.isNull()) {
      EXPECT_EQ(out, row.value) << row.name;
    }
    if (!row.accepted) {
      EXPECT_EQ(error, row.error) << row.name;
      EXPECT_EQ(out, Json::Value("untouched")) << row.name << ": a refused text changed the output";
    }
  }
}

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
    EXPECT_FALSE(ParseJson(text, out, &error)) << text.substr(0, 10);
    EXPECT_EQ(error.compare(0, 17, "nesting too deep "), 0) << error;
    EXPECT_EQ(out, Json::Value("untouched"));
  }
}

// A text may hold MaxJsonValues(size) values; one more is refused, so that
// a dense file ("[0,0,0,...]") cannot cost fifty times its size in memory.
TEST(ParseJson, RefusesMoreValuesThanTheTextSizeAllows) {
  // "[0,...,0]" with k zeros: 2k + 1 bytes, k + 1 values.
  const auto zeros = [](std::size_t k) {
    std::string text = "[0";
    for (std::size_t i = 1; i < k; ++i) text += ",0";
    return text + "]";
  };
  std::size_t k = 1;
  while (k + 2 <= MaxJsonValues(2 * (k + 1) + 1)) ++k;
  Json::Value out;
  std::string error;
  EXPECT_TRUE(ParseJson(zeros(k), out, &error)) << error;
  EXPECT_EQ(out.size(), k);
  out = "untouched";
  EXPECT_FALSE(ParseJson(zeros(k + 1), out, &error));
  EXPECT_EQ(error.compare(0, 41, "too many values for the size of the text "), 0) << error;
  EXPECT_EQ(out, Json::Value("untouched"));
}

// Running out of memory is no verdict on the text: std::bad_alloc passes
// out instead of "not valid JSON", which a store would report as a broken
// file.
TEST(ParseJson, AFailedAllocationPassesOut) {
  if (test::kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
  const std::string text = test::ObjectOfSmallArrays(400000);
  const ChildOutcome outcome = RunInChild([&] {
    const rlimit limit{64 << 20, 64 << 20};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return SkipMark() + "setrlimit: " + ErrnoText(errno);
    // An emulator such as qemu-user accepts the limit without enforcing it.
    if (void* probe = std::malloc(std::size_t{128} << 20)) {
      std::free(probe);
      return SkipMark() + "the address-space limit is not enforced here";
    }
    Json::Value out;
    try {
      const bool parsed = ParseJson(text, out);
      return std::string(parsed ? "parsed within the limit" : "refused as invalid");
    } catch (const std::bad_alloc&) {
      return std::string();
    }
  });
  if (outcome.skipped) GTEST_SKIP() << outcome.message;
  EXPECT_EQ(outcome.message, "");
}

// Numbers are written in the shortest form that reads back to the same
// double; a whole real keeps its ".0", integers and strings are untouched.
TEST(JsonToString, WritesTheShortestNumberThatReadsBack) {
  struct Row {
    Json::Value value;
    const char* text;
  };
  const Row rows[] = {
      {0.1, "0.1"},
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {1e300, "1e+300"},
      {4.9e-324, "5e-324"},
      {1.0 / 3, "0.3333333333333333"},
      {123456789012345678.0, "123456789012345680.0"},
      {Json::Int64{-9007199254740993}, "-9007199254740993"},
      {"0.10000000000000001", "\"0.10000000000000001\""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(JsonToString(row.value), row.text);
    Json::Value back;
    ASSERT_TRUE(ParseJson(row.text, back)) << row.text;
    EXPECT_EQ(back, row.value) << row.text;
  }
  Json::Value document;
  document["ratio"] = 0.1;
  document["list"].append(2.5);
  EXPECT_EQ(JsonToStyledString(document), "{\n    \"list\" : [ 2.5 ],\n    \"ratio\" : 0.1\n}\n");
}

TEST(ParseJson, DuplicateKeysKeepTheLastValue) {
  Json::Value out;
  ASSERT_TRUE(ParseJson(R"({"a":1,"b":2,"a":{"k":true,"k":"last"}})", out));
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(out["b"], 2);
  ASSERT_TRUE(out["a"].isObject());
  EXPECT_EQ(out["a"].size(), 1u);
  EXPECT_EQ(out["a"]["k"], "last");
}

// The last of a key's values wins whatever the kinds of the two: each
// value of every kind is written over each one of every kind, at the top,
// inside an array and one object down.
TEST(ParseJson, ALaterValueOfAKeyReplacesAnEarlierOneOfAnyKind) {
  const std::vector<std::string> values = {
      "null",  "false", "true", "0",  "-7",        "18446744073709551615", "2.5", "\"\"",
      "\"s\"", "[]",    "[1]",  "{}", R"({"x":1})"};
  for (const std::string& first : values) {
    for (const std::string& last : values) {
      for (const auto& [prefix, suffix] : std::vector<std::pair<std::string, std::string>>{
               {"", ""}, {"[", "]"}, {R"({"o":)", "}"}}) {
        const std::string text = prefix + R"({"k":)" + first + R"(,"k":)" + last + "}" + suffix;
        const std::string expected = prefix + R"({"k":)" + last + "}" + suffix;
        Json::Value out;
        Json::Value want;
        ASSERT_TRUE(ParseJson(text, out)) << text;
        ASSERT_TRUE(ParseJson(expected, want)) << expected;
        EXPECT_EQ(out, want) << text;
      }
    }
  }
}

TEST(ParseJson, DecodesEscapesToTheirUtf8Bytes) {
  Json::Value out;
  ASSERT_TRUE(ParseJson(R"(["\uD83D\uDE00", "\u00e9", "\uFFFF", "\u0041\/"])", out));
  EXPECT_EQ(out[0].asString(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(out[1].asString(), "\xC3\xA9");
  EXPECT_EQ(out[2].asString(), "\xEF\xBF\xBF");
  EXPECT_EQ(out[3].asString(), "A/");
}

TEST(ParseJson, NulEscapesInKeysAndValuesRoundTrip) {
  const std::string key("k\0ey", 4);
  const std::string value("va\0lue", 6);
  Json::Value out;
  ASSERT_TRUE(ParseJson(R"({"k\u0000ey":"va\u0000lue","key":1})", out));
  ASSERT_EQ(out.size(), 2u);
  ASSERT_TRUE(out.isMember(key));
  EXPECT_EQ(out[key].asString(), value);
  EXPECT_EQ(out["key"], 1);  // a distinct member, not the same key cut at the NUL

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

// `depth` arrays, one inside the other, around `inner`.
Json::Value Nested(int depth, Json::Value inner = Json::Value(Json::arrayValue)) {
  for (int i = 1; i < depth; ++i) {
    Json::Value outer(Json::arrayValue);
    outer.append(std::move(inner));
    inner = std::move(outer);
  }
  return inner;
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

// Random documents near every limit: deep, wide, dense, with numbers at the
// edges of their kinds and strings of random bytes.
class DocumentGenerator {
 public:
  explicit DocumentGenerator(unsigned seed) : state_(seed) {}

  Json::Value Document() {
    depth_budget_ = static_cast<int>(Next() % (kMaxJsonDepth + 4));
    return Value(0);
  }

 private:
  std::uint64_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_ >> 17;
  }

  Json::Value Value(int depth) {
    const std::uint64_t kind = Next() % 10;
    if (depth < depth_budget_ && kind < 4) {
      const bool object = kind < 2;
      Json::Value container(object ? Json::objectValue : Json::arrayValue);
      const std::uint64_t members = depth + 1 < depth_budget_ ? Next() % 3 + 1 : Next() % 200;
      for (std::uint64_t i = 0; i < members; ++i) {
        if (object) {
          container[Text(Next() % 6)] = Value(depth + 1);
        } else {
          container.append(Value(depth + 1));
        }
      }
      return container;
    }
    switch (kind) {
      case 4:
        return Text(Next() % 12);
      case 5: {
        static const double kEdges[] = {
            0.1, -0.0, 1e308, 4.9e-324, 2.2250738585072014e-308, 1.0 / 3, 123456789012345678.0,
            1e-7};
        return kEdges[Next() % (sizeof kEdges / sizeof kEdges[0])];
      }
      case 6: {
        static const Json::Int64 kEdges[] = {0, -1, INT64_MIN, INT64_MAX, 2147483648LL};
        return kEdges[Next() % (sizeof kEdges / sizeof kEdges[0])];
      }
      case 7:
        return Json::UInt64{UINT64_MAX - Next() % 3};
      case 8:
        return Next() % 2 == 0;
      default:
        return Next() % 50 == 0 ? Json::Value(std::numeric_limits<double>::infinity())
                                : Json::Value();
    }
  }

  // Mostly printable text; now and then a control character, a NUL, a
  // multibyte character or a byte that is not UTF-8.
  std::string Text(std::uint64_t length) {
    static const char* const kPieces[] = {
        "a",    "\"", "\\", "\n", std::string("\0", 1).c_str(), "\xC3\xA9", "\xF0\x9F\x98\x80",
        "\x7F", "/"};
    std::string text;
    for (std::uint64_t i = 0; i < length; ++i) {
      const std::uint64_t pick = Next() % 40;
      if (pick < 9) {
        text += pick == 4 ? std::string(1, '\0') : std::string(kPieces[pick]);
      } else if (pick == 9 && Next() % 8 == 0) {
        text += '\xFF';
      } else {
        text += static_cast<char>('a' + pick % 26);
      }
    }
    return text;
  }

  std::uint64_t state_;
  int depth_budget_ = 0;
};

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

// Whether two JSON texts are the same but for the spelling of their
// numbers, which must still be of the same kind and value.
bool SameTextButNumbers(const std::string& a, const std::string& b, std::string& where) {
  std::size_t i = 0;
  std::size_t j = 0;
  bool in_string = false;
  const auto number_end = [](const std::string& text, std::size_t from) {
    while (from < text.size() && std::strchr("0123456789+-.eE", text[from]) != nullptr) ++from;
    return from;
  };
  while (i < a.size() && j < b.size()) {
    const bool starts_number = !in_string && (a[i] == '-' || (a[i] >= '0' && a[i] <= '9'));
    if (starts_number) {
      const std::size_t ai = number_end(a, i);
      const std::size_t bj = number_end(b, j);
      const std::string x = a.substr(i, ai - i);
      const std::string y = b.substr(j, bj - j);
      const bool x_real = x.find_first_of(".eE") != std::string::npos;
      const bool y_real = y.find_first_of(".eE") != std::string::npos;
      if (x_real != y_real || std::strtod(x.c_str(), nullptr) != std::strtod(y.c_str(), nullptr) ||
          (!x_real && x != y)) {
        where = x + " against " + y;
        return false;
      }
      i = ai;
      j = bj;
      continue;
    }
    if (a[i] != b[j]) {
      where =
          "offset " + std::to_string(i) + ": " + a.substr(i, 20) + " against " + b.substr(j, 20);
      return false;
    }
    if (in_string && a[i] == '\\') {
      if (i + 1 < a.size() && j + 1 < b.size() && a[i + 1] != b[j + 1]) return false;
      i += 2;
      j += 2;
      continue;
    }
    if (a[i] == '"') in_string = !in_string;
    ++i;
    ++j;
  }
  where = "the texts end differently";
  return i == a.size() && j == b.size();
}

std::string JsoncppText(const Json::Value& value, const char* indentation) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = indentation;
  builder["commentStyle"] = "None";
  builder["emitUTF8"] = true;
  builder["precision"] = 17;
  std::ostringstream out;
  std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter())->write(value, &out);
  return out.str();
}

// The library's own writer lays a document out exactly as jsoncpp's stream
// writer did, so files saved before and after it differ only in the
// spelling of numbers: checked over random documents near every limit and
// the conformance corpus.
TEST(JsonWriter, LaysOutDocumentsAsJsoncppDid) {
  std::vector<Json::Value> documents;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    documents.push_back(DocumentGenerator(seed).Document());
  }
  // The edges of the one-line rule: line lengths 73 and 74, 24 and 25
  // elements, an empty and a non-empty container among scalars.
  for (const std::size_t length : {66, 67, 68, 69}) {
    Json::Value line(Json::arrayValue);
    line.append(std::string(length, 'x'));
    Json::Value holder;
    holder["line"] = line;
    documents.push_back(holder);
  }
  for (const int count : {24, 25}) {
    Json::Value many(Json::arrayValue);
    for (int i = 0; i < count; ++i) many.append(i % 2 == 0 ? Json::Value(i) : Json::Value());
    documents.push_back(many);
  }
  // Each byte that must be escaped, and bytes of 0x80 and above, UTF-8 or
  // not (jsoncpp writes them as they are), at every place of a 17-byte
  // string: the writer steps over plain bytes eight at a time.
  for (const char* special : {"\x01", "\x1F", "\"", "\\", "\x7F", "\xC3\xA9", "\xF0\x9F\x98\x80",
                              "\xE9", "\xFF", "\xED\xA0\x80"}) {
    for (std::size_t at = 0; at <= 17; ++at) {
      std::string text(17, 'a');
      text.insert(at, special);
      Json::Value holder;
      holder[text] = text;
      documents.push_back(holder);
    }
  }
  Json::Value mixed(Json::arrayValue);
  mixed.append(Json::Value(Json::arrayValue));
  mixed.append(Json::Value(Json::objectValue));
  mixed.append(1);
  documents.push_back(mixed);
  mixed.append(Nested(3));
  documents.push_back(mixed);
  const std::string corpus = test::DataPath("JSONTestSuite");
  if (DIR* dir = opendir(corpus.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      Json::Value document;
      if (std::strncmp(entry->d_name, "y_", 2) == 0 &&
          ReadJsonFile(corpus + "/" + entry->d_name, document)) {
        documents.push_back(document);
      }
    }
    closedir(dir);
  }
  ASSERT_GT(documents.size(), 350u);
  for (const Json::Value& document : documents) {
    std::string where;
    EXPECT_TRUE(SameTextButNumbers(JsonToStyledString(document),
                                   JsoncppText(document, "    ") + "\n", where))
        << where << "\n"
        << JsonToStyledString(document);
    EXPECT_TRUE(SameTextButNumbers(JsonToString(document), JsoncppText(document, ""), where))
        << where;
  }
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
