// Why a JSON file did not load, from the one load that the store, the
// update path and the tool share: the system's errno, or the place of a
// syntax error as a person counts it (the store's LoadError, which carries
// it, is tested with the store).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "temp_dir.h"
#include "vexora/json_file.h"

namespace vexora {
namespace {

using test::TempDir;
using test::WriteFile;

struct Row {
  const char* name;
  const char* text;  // nullptr: no file
  int error;
  const char* reason;
  std::size_t line;
  std::size_t column;
  const char* line_text;
};

TEST(LoadJsonObjectFile, SaysWhyAFileDidNotLoad) {
  const Row rows[] = {
      {"missing", nullptr, ENOENT, "cannot open: No such file or directory", 0, 0, ""},
      {"a syntax error on line 2, after a two-byte character", "{\"a\": 1,\n \"\xC3\xA9\" 2}", 0,
       "not valid JSON: ':' expected at offset 15", 2, 6, " \"\xC3\xA9\" 2}"},
      {"a CRLF file, the line shown without its CR", "{\r\n\"a\": tru\r\n}", 0,
       "not valid JSON: invalid literal at offset 8", 2, 6, "\"a\": tru"},
      {"not an object", "[1, 2]", 0, "the document is not a JSON object", 0, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string path = dir.File("settings");
    if (row.text != nullptr) WriteFile(path, row.text);
    Json::Value out("untouched");
    JsonFileFailure failure;
    errno = EPROTO;
    EXPECT_FALSE(LoadJsonObjectFile(path, out, &failure));
    EXPECT_EQ(errno, EPROTO) << "errno is left as it was";
    EXPECT_EQ(out, Json::Value("untouched"));
    EXPECT_EQ(failure.path, path);
    EXPECT_EQ(failure.error, row.error);
    EXPECT_EQ(failure.reason, row.reason);
    EXPECT_EQ(failure.line, row.line);
    EXPECT_EQ(failure.column, row.column);
    EXPECT_EQ(failure.line_text, row.line_text);
  }
}

TEST(LoadJsonObjectFile, GivesTheDocumentAndItsText) {
  TempDir dir;
  const std::string path = dir.File("settings");
  WriteFile(path, "{\"a\": 1}\n");
  Json::Value out;
  std::string text;
  JsonFileFailure failure;
  ASSERT_TRUE(LoadJsonObjectFile(path, out, &failure, &text));
  EXPECT_EQ(out["a"], 1);
  EXPECT_EQ(text, "{\"a\": 1}\n");
  EXPECT_EQ(failure.reason, "");
}

// The update path reads with the same load: a file it cannot read says
// where, for the tool's message, without a second read.
TEST(UpdateJsonFile, SaysWhereAFileItCannotReadWentWrong) {
  TempDir dir;
  const std::string path = dir.File("settings");
  WriteFile(path, "{\n  \"a\": [1 2]\n}\n");
  JsonFileFailure failure;
  const JsonUpdateResult result = UpdateJsonFile(
      path, [](Json::Value&) { return true; }, JsonLockWait{}, &failure);
  EXPECT_EQ(result.status, JsonUpdateStatus::kCannotRead);
  EXPECT_EQ(failure.line, 2u);
  EXPECT_EQ(failure.column, 11u);
  EXPECT_EQ(failure.line_text, "  \"a\": [1 2]");

  WriteFile(path, "{}");
  ASSERT_EQ(UpdateJsonFile(
                path,
                [](Json::Value& d) {
                  d["a"] = 1;
                  return true;
                },
                JsonLockWait{}, &failure)
                .status,
            JsonUpdateStatus::kWritten);
  EXPECT_EQ(failure.reason, "") << "a load that succeeded leaves no reason behind";
}

// The text-level update installs exactly the bytes its change chooses, and
// only bytes that load; a file whose text does not load reaches the change
// only when the caller asked to repair such files.
TEST(UpdateJsonFileText, InstallsTheChosenBytesOnlyWhenTheyLoad) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file
    const char* text;    // what the change returns
    bool see_unloadable;
    JsonUpdateStatus status;
    const char* after;  // nullptr: no file
  };
  const Case cases[] = {
      {"a layout of its own is kept", "{\"a\": 1}", "{ \"a\" : 1 ,\n\t\"b\": 1.50 }", false,
       JsonUpdateStatus::kWritten, "{ \"a\" : 1 ,\n\t\"b\": 1.50 }"},
      {"a missing file is created", nullptr, "{\"a\":2}", false, JsonUpdateStatus::kWritten,
       "{\"a\":2}"},
      {"a text that is not JSON is refused", "{\"a\": 1}", "{\"a\": 1,}", false,
       JsonUpdateStatus::kRefused, "{\"a\": 1}"},
      {"a text that is no object is refused", "{\"a\": 1}", "[1]", false,
       JsonUpdateStatus::kRefused, "{\"a\": 1}"},
      {"an object after blanks is installed", "{\"a\": 1}", "\r\n\t {\"a\": 3}\n", false,
       JsonUpdateStatus::kWritten, "\r\n\t {\"a\": 3}\n"},
      {"a string that holds an object's text is refused", "{\"a\": 1}", " \"{\\\"a\\\": 1}\"",
       false, JsonUpdateStatus::kRefused, "{\"a\": 1}"},
      {"a number is refused", "{\"a\": 1}", "5", false, JsonUpdateStatus::kRefused, "{\"a\": 1}"},
      {"blanks alone are refused", "{\"a\": 1}", " \n", false, JsonUpdateStatus::kRefused,
       "{\"a\": 1}"},
      {"an object with trailing content is refused", "{\"a\": 1}", "{\"a\": 2} {}", false,
       JsonUpdateStatus::kRefused, "{\"a\": 1}"},
      {"the same bytes are no change", "{\"a\": 1}", "{\"a\": 1}", false,
       JsonUpdateStatus::kUnchanged, "{\"a\": 1}"},
      {"a broken file is not read for a plain change", "{// no\n}", "{}", false,
       JsonUpdateStatus::kCannotRead, "{// no\n}"},
      {"a broken file is given to a repair", "{// no\n}", "{}", true, JsonUpdateStatus::kWritten,
       "{}"},
      {"an empty file is given to a repair", "", "{}", true, JsonUpdateStatus::kWritten, "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("settings");
    if (c.before != nullptr) WriteFile(path, c.before);
    struct stat before {};
    const bool existed = ::stat(path.c_str(), &before) == 0;
    JsonFileText seen;
    JsonFileFailure failure;
    const JsonUpdateResult result = UpdateJsonFileText(
        path,
        [&](const JsonFileText& current, std::string& text) {
          seen = current;
          text = c.text;
          return true;
        },
        JsonLockWait{}, &failure, c.see_unloadable);
    EXPECT_EQ(result.status, c.status) << result.detail;
    EXPECT_EQ(test::FileExists(path), c.after != nullptr);
    if (c.after != nullptr) {
      EXPECT_EQ(test::ReadFile(path), c.after);
    }
    if (c.status == JsonUpdateStatus::kCannotRead) continue;
    EXPECT_EQ(seen.exists, c.before != nullptr);
    EXPECT_EQ(seen.text, c.before != nullptr ? c.before : "");
    const bool loads = c.before == nullptr || std::string(c.before).rfind("{\"", 0) == 0;
    EXPECT_EQ(seen.loads, loads);
    if (!loads) {
      EXPECT_NE(seen.failure.reason, "");
    }
    if (c.status == JsonUpdateStatus::kUnchanged && existed) {
      struct stat after {};
      ASSERT_EQ(::stat(path.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino) << "no change keeps the file's inode";
    }
  }
}

// The one read-modify-write checks its bounds on exactly the bytes it
// installs: a text larger than a file may be, or nested deeper than the
// reader takes, is refused with the file as it was, whoever chose it; one
// of exactly the size a file may have is installed.
TEST(JsonFileTransaction, InstallChecksTheBoundsOnExactlyTheBytesGiven) {
  const auto padded = [](std::size_t size) {
    std::string text = "{\"a\": \"";
    text += std::string(size - text.size() - 3, ' ');
    return text + "\"}\n";
  };
  std::string deep = "{\"a\": ";
  for (int i = 0; i < kMaxJsonDepth; ++i) deep += "[";
  for (int i = 0; i < kMaxJsonDepth; ++i) deep += "]";
  deep += "}";
  struct Case {
    const char* name;
    std::string text;
    JsonUpdateStatus status;
    int error;
  };
  const Case cases[] = {
      {"one byte larger than a file may be", padded(kMaxJsonFileSize + 1),
       JsonUpdateStatus::kRefused, EFBIG},
      {"nested one level deeper than the reader takes", deep, JsonUpdateStatus::kRefused, 0},
      {"exactly as large as a file may be", padded(kMaxJsonFileSize), JsonUpdateStatus::kWritten,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool through_update : {true, false}) {
      TempDir dir;
      const std::string path = dir.File("settings");
      WriteFile(path, "{\"a\": 1}");
      JsonUpdateResult result;
      if (through_update) {
        JsonFileFailure failure;
        result = UpdateJsonFileText(
            path,
            [&](const JsonFileText&, std::string& text) {
              text = c.text;
              return true;
            },
            JsonLockWait{}, &failure);
      } else {
        JsonFileTransaction transaction;
        ASSERT_EQ(transaction.Begin(path, JsonLockWait{}).status, JsonUpdateStatus::kUnchanged);
        result = transaction.Install(c.text);
      }
      EXPECT_EQ(result.status, c.status) << result.detail;
      EXPECT_EQ(result.error, c.error);
      EXPECT_EQ(test::ReadFile(path),
                c.status == JsonUpdateStatus::kWritten ? c.text : "{\"a\": 1}");
      Json::Value document;
      EXPECT_TRUE(LoadJsonObjectFile(path, document)) << "the file no longer loads";
    }
  }
}

// Whoever replaces a file that did not load (a repair, a save) keeps its
// bytes as PATH.unloaded, and the last good copy stays PATH.prev.
TEST(JsonFileTransaction, AReplacedFileThatDidNotLoadIsKeptBesideTheLastGoodCopy) {
  TempDir dir;
  const std::string path = dir.File("settings");
  WriteFile(path, "{\"a\": 1,");
  WriteFile(JsonPreviousPath(path), "{\"a\": 0}");
  JsonFileTransaction transaction;
  ASSERT_EQ(transaction.Begin(path, JsonLockWait{}).status, JsonUpdateStatus::kUnchanged);
  EXPECT_TRUE(transaction.current().exists);
  EXPECT_FALSE(transaction.current().loads);
  EXPECT_EQ(transaction.current().text, "{\"a\": 1,");
  const JsonUpdateResult result = transaction.Install("{\"a\": 2}");
  ASSERT_EQ(result.status, JsonUpdateStatus::kWritten) << result.detail;
  EXPECT_EQ(transaction.kept(), JsonUnloadedPath(path));
  EXPECT_EQ(test::ReadFile(JsonUnloadedPath(path)), "{\"a\": 1,");
  EXPECT_EQ(test::ReadFile(JsonPreviousPath(path)), "{\"a\": 0}");
}

// A directory where the last good copy goes can hold none: the writers of
// the transaction install all the same and say why no copy was kept, while
// WriteJsonFile, which takes no lock, still refuses (EISDIR).
TEST(JsonFileTransaction, ADirectoryAtPrevKeepsNoCopyAndStopsNoUpdate) {
  TempDir dir;
  const std::string path = dir.File("settings");
  WriteFile(path, "{\"a\": 1}");
  ASSERT_EQ(::mkdir(JsonPreviousPath(path).c_str(), 0755), 0);
  const JsonUpdateResult updated = UpdateJsonFile(path, [](Json::Value& document) {
    document["a"] = 2;
    return true;
  });
  EXPECT_EQ(updated.status, JsonUpdateStatus::kWritten) << updated.detail;
  JsonFileTransaction transaction;
  ASSERT_EQ(transaction.Begin(path, JsonLockWait{}).status, JsonUpdateStatus::kUnchanged);
  EXPECT_EQ(transaction.Install("{\"a\": 3}").status, JsonUpdateStatus::kWritten);
  EXPECT_EQ(transaction.not_kept(), JsonPreviousPath(path) + " is a directory");
  EXPECT_EQ(transaction.kept(), "");
  transaction.End();
  EXPECT_EQ(test::ReadFile(path), "{\"a\": 3}");
  Json::Value document;
  document["a"] = 4;
  EXPECT_FALSE(WriteJsonFile(path, document));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(test::ReadFile(path), "{\"a\": 3}");
}

}  // namespace
}  // namespace vexora
