// vexora-settings as scripts and configuration management drive it: the
// documents of --format json, the content hash and --expect, --exit-code
// and apply --state. Each case runs the built tool on a settings file in a
// fresh temporary directory and checks what it prints, its exit status and
// the file's bytes exactly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cli/content_hash.h"
#include "command_result.h"
#include "json_patch_apply.h"
#include "parsed_json.h"
#include "subprocess.h"
#include "temp_dir.h"
#include "vexora/json_text.h"

namespace vexora {
namespace {

using test::ParsedJson;

using test::FileExists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using tool::ContentHash;

constexpr char kTool[] = VEXORA_TOOL_PATH;

using Result = test::CommandResult;

// The inode of `path`: a file the tool rewrites gets a new one.
ino_t InodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

class ScriptingTest : public ::testing::Test {
 protected:
  // Starts the tool on this test's settings file with `args` and `input` on
  // standard input; `in_child` runs in the child before the exec.
  test::Subprocess Start(const std::vector<std::string>& args, const std::string& input = "",
                         const std::function<bool()>& in_child = {}) {
    WriteFile(in_, input);
    std::vector<std::string> argv{kTool, "--file", settings_, "--meminfo", meminfo_};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::Subprocess::Exec(argv, [&] {
      const int in = open(in_.c_str(), O_RDONLY);
      const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(err, 2) < 0) return false;
      return !in_child || in_child();
    });
  }

  Result Finish(test::Subprocess& child) {
    const test::SubprocessResult result = child.Wait(60);
    EXPECT_FALSE(result.timed_out) << "the tool did not finish within 60 s";
    return {result.status, result.out, ReadFile(err_)};
  }

  Result Run(const std::vector<std::string>& args, const std::string& input = "",
             const std::function<bool()>& in_child = {}) {
    test::Subprocess child = Start(args, input, in_child);
    return Finish(child);
  }

  // The settings file as `text`, or none for null.
  void Prepare(const char* text) {
    unlink(settings_.c_str());
    if (text != nullptr) WriteFile(settings_, text);
  }

  // The content hash of the settings file as it is now.
  std::string HashNow() const {
    return FileExists(settings_) ? ContentHash(true, ReadFile(settings_)) : ContentHash(false, "");
  }

  TempDir dir_;  // the settings file, its lock file and nothing else
  TempDir io_;   // the children's standard input and error, an editor
  const std::string settings_ = dir_.File("settings");
  const std::string meminfo_ = test::DataPath("meminfo/sample-6.txt");
  const std::string in_ = io_.File("in");
  const std::string err_ = io_.File("err");
};

// --- The documents of the reading commands ----------------------------------

// show, get, diff and check with --format json: one document each, exactly,
// "format_version" first, with the hash of the file's bytes where the
// command reads it ("none" without a file, null where the bytes were not
// read whole); the exit status is that of the text.
TEST_F(ScriptingTest, EveryReadingCommandPrintsItsDocument) {
  struct Row {
    const char* file;  // the settings file, or none
    std::vector<std::string> args;
    int status;
    const char* out;  // "{HASH}" stands for the file's hash, as a JSON string
  };
  const char* file = R"({"enable_keyword_filter": false, "x/y": [1], "enable_preload_indices": 1})";
  const Row rows[] = {
      {nullptr,
       {"show"},
       0,
       R"({"format_version":1,"hash":"none","settings":{"enable_cppjieba_dict":false,)"
       R"("enable_keyword_filter":true,"enable_preload_indices":false}})"},
      {file,
       {"show", "--origin"},
       0,
       R"({"format_version":1,"hash":{HASH},"settings":{"enable_cppjieba_dict":false,)"
       R"("enable_keyword_filter":false,"enable_preload_indices":1,"x/y":[1]},)"
       R"("origin":{"enable_cppjieba_dict":"default","enable_keyword_filter":"file",)"
       R"("enable_preload_indices":"file","x/y":"file"},"service_reads":{)"
       R"("enable_preload_indices":true},"service_reads_fallback":{)"
       R"("enable_preload_indices":false}})"},
      {file,
       {"get", "/x~1y/0", "absent", "enable_preload_indices"},
       1,
       R"({"format_version":1,"values":[{"key":"/x~1y/0","value":1},)"
       R"({"absent":true,"key":"absent"},{"key":"enable_preload_indices","value":1}]})"},
      {file,
       {"get", "--effective", "enable_preload_indices"},
       0,
       R"({"format_version":1,"values":[{"key":"enable_preload_indices",)"
       R"("service_reads_fallback":false,"value":true}]})"},
      {file,
       {"diff", "--exit-code"},
       1,
       R"({"format_version":1,"changed":{"enable_keyword_filter":{"default":true,"file":false},)"
       R"("enable_preload_indices":{"default":false,"file":1}},"unknown":{"x/y":[1]},)"
       R"("pinned":{}})"},
      {nullptr,
       {"check"},
       0,
       R"({"format_version":1,"hash":"none","loads":true,"problems":[],"unknown":[]})"},
      {R"({"enable_keyword_filter": true, "extra": 1})",
       {"check"},
       0,
       R"({"format_version":1,"hash":{HASH},"loads":true,"problems":[],"unknown":["extra"]})"},
      {R"({"enable_keyword_filter": true, "extra": 1})",
       {"check", "--strict"},
       6,
       R"({"format_version":1,"hash":{HASH},"loads":true,"problems":[],"unknown":["extra"]})"},
      {file,
       {"check"},
       6,
       R"({"format_version":1,"hash":{HASH},"loads":true,"problems":[{"message":)"
       R"("'enable_preload_indices' takes a boolean (true or false), not a number; the )"
       R"(service reads true, with a fallback or without","pointer":"/enable_preload_indices"}],)"
       R"("unknown":["x/y"]})"},
      {"[1]",
       {"check"},
       3,
       R"({"format_version":1,"hash":null,"loads":false,"error":"cannot read settings file )"
       R"('{PATH}': the document is not a JSON object","problems":[],"unknown":[]})"},
  };
  for (const Row& row : rows) {
    std::string line;
    for (const std::string& arg : row.args) line += arg + " ";
    SCOPED_TRACE(line + (row.file != nullptr ? row.file : "(no file)"));
    Prepare(row.file);
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), {"--format", "json"});
    const Result result = Run(args);
    std::string expected = row.out;
    for (const auto& [mark, text] :
         {std::pair<std::string, std::string>{"{HASH}", "\"" + HashNow() + "\""},
          {"{PATH}", settings_}}) {
      const std::size_t at = expected.find(mark);
      if (at != std::string::npos) expected.replace(at, mark.size(), text);
    }
    EXPECT_EQ(result.status, row.status) << result.err;
    EXPECT_EQ(result.out, expected + "\n");
  }
  // A document has no place for what --raw, --null and --default change.
  Prepare(file);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--raw"}, {"--null"}, {"--default", "0"}}) {
    std::vector<std::string> line = {"get", "--format", "json", "x/y"};
    line.insert(line.end(), args.begin(), args.end());
    EXPECT_RESULT(Run(line), 2, "",
                  "vexora-settings: " + args[0] +
                      " has no meaning with --format json\nTry 'vexora-settings help get' for more "
                      "information.\n");
  }
}

// --- The document of a change ----------------------------------------------

// Each change's document, exactly: what the file held and holds, the patch
// between them (which, applied to "before", gives "after"), and the hashes
// of the bytes before and after. A dry run runs the same change.
TEST_F(ScriptingTest, EveryChangePrintsItsDocument) {
  struct Row {
    const char* file;  // the settings file before, or none
    std::vector<std::string> args;
    const char* input;
    int status;
    bool changed;
    const char* before;
    const char* after;
    const char* patch;
    const char* written;  // the file's text afterwards when the change writes it
  };
  const Row rows[] = {
      {nullptr,
       {"set", "a", "1"},
       "",
       0,
       true,
       "{}",
       R"({"a":1})",
       R"([{"op":"add","path":"/a","value":1}])",
       "{\n    \"a\" : 1\n}\n"},
      {R"({"x/y": {"t~": 1}, "k": true})",
       {"set", "/x~1y/t~0", "[2]"},
       "",
       0,
       true,
       R"({"k":true,"x/y":{"t~":1}})",
       R"({"k":true,"x/y":{"t~":[2]}})",
       R"([{"op":"replace","path":"/x~1y/t~0","value":[2]}])",
       R"({"x/y": {"t~": [2]}, "k": true})"},
      // An array that changes is replaced whole.
      {R"({"l": [1, 2]})",
       {"set", "/l/-", "3"},
       "",
       0,
       true,
       R"({"l":[1,2]})",
       R"({"l":[1,2,3]})",
       R"([{"op":"replace","path":"/l","value":[1,2,3]}])",
       R"({"l": [1,2,3]})"},
      // The same value in another spelling is no change.
      {R"({"a": 1})", {"set", "a", "1.0"}, "", 0, false, R"({"a":1})", R"({"a":1})", "[]", nullptr},
      {R"({"a": 1, "b": {"c": 2}})",
       {"unset", "a", "/b/c"},
       "",
       0,
       true,
       R"({"a":1,"b":{"c":2}})",
       R"({"b":{}})",
       R"([{"op":"remove","path":"/a"},{"op":"remove","path":"/b/c"}])",
       R"({"b": {}})"},
      // unset of an absent KEY keeps its status and still says what it found.
      {R"({"a": 1})", {"unset", "b"}, "", 1, false, R"({"a":1})", R"({"a":1})", "[]", nullptr},
      {R"({"a": 1, "b": 2})",
       {"reset", "--all"},
       "",
       0,
       true,
       R"({"a":1,"b":2})",
       "{}",
       R"([{"op":"remove","path":"/a"},{"op":"remove","path":"/b"}])",
       "{}"},
      {nullptr, {"reset", "--all"}, "", 0, false, "{}", "{}", "[]", nullptr},
      {R"({"a": {"x": 1}, "d": 1})",
       {"apply", "-"},
       R"({"a": {"y": 2}, "d": null, "e": [1]})",
       0,
       true,
       R"({"a":{"x":1},"d":1})",
       R"({"a":{"x":1,"y":2},"e":[1]})",
       R"([{"op":"add","path":"/a/y","value":2},{"op":"remove","path":"/d"},)"
       R"({"op":"add","path":"/e","value":[1]}])",
       R"({"a": {"x": 1,"y": 2}, "e": [1]})"},
      {R"({"a": 1})",
       {"--dry-run", "set", "a", "2"},
       "",
       0,
       true,
       R"({"a":1})",
       R"({"a":2})",
       R"([{"op":"replace","path":"/a","value":2}])",
       nullptr},
      {R"({"a": 1})",
       {"--dry-run", "unset", "b"},
       "",
       1,
       false,
       R"({"a":1})",
       R"({"a":1})",
       "[]",
       nullptr},
      {nullptr, {"--dry-run", "apply", "-"}, R"({"n": null})", 0, false, "{}", "{}", "[]", nullptr},
  };
  for (const Row& row : rows) {
    std::string line;
    for (const std::string& arg : row.args) line += arg + " ";
    SCOPED_TRACE(line + (row.file != nullptr ? row.file : "(no file)"));
    Prepare(row.file);
    const std::string hash_before = HashNow();
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), {"--format", "json"});
    const Result result = Run(args, row.input);
    const bool dry_run = row.args[0] == "--dry-run";
    // The file as the change left it: rewritten only by a real change.
    if (row.written != nullptr) {
      EXPECT_EQ(ReadFile(settings_), row.written);
    } else if (row.file != nullptr) {
      EXPECT_EQ(ReadFile(settings_), row.file);
    } else {
      EXPECT_FALSE(FileExists(settings_));
    }
    const std::string expected =
        std::string(R"({"format_version":1,"changed":)") + (row.changed ? "true" : "false") +
        R"(,"dry_run":)" + (dry_run ? "true" : "false") + R"(,"before":)" + row.before +
        R"(,"after":)" + row.after + R"(,"patch":)" + row.patch + R"(,"hash_before":")" +
        hash_before + R"(","hash":")" + HashNow() + "\"}\n";
    EXPECT_EQ(result.status, row.status) << result.err;
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(row.written != nullptr, HashNow() != hash_before);
    // The patch, applied to "before", gives "after".
    const Json::Value document = ParsedJson(result.out);
    Json::Value patched = document["before"];
    std::string why;
    EXPECT_TRUE(test::ApplyJsonPatch(document["patch"], patched, why)) << why;
    EXPECT_EQ(patched, document["after"]);
  }
}

// --exit-code tells a change that changed the file (0) from one that had
// nothing to change (7); without it, both succeed. A failure keeps its own
// status.
TEST_F(ScriptingTest, ExitCodeTellsWhetherAChangeChangedTheFile) {
  struct Row {
    const char* file;
    std::vector<std::string> args;
    const char* input;
    int status;       // without --exit-code
    int exit_status;  // with it
  };
  const Row rows[] = {
      {R"({"a": 1})", {"set", "a", "2"}, "", 0, 0},
      {R"({"a": 1})", {"set", "a", "1.0"}, "", 0, 7},
      {R"({"a": 1})", {"--dry-run", "set", "a", "2"}, "", 0, 0},
      {R"({"a": 1})", {"--dry-run", "set", "a", "1"}, "", 0, 7},
      {R"({"a": 1})", {"unset", "a"}, "", 0, 0},
      {R"({"a": 1})", {"unset", "b"}, "", 1, 1},
      {R"({"a": 1})", {"reset", "b"}, "", 0, 7},
      {nullptr, {"reset", "--all"}, "", 0, 7},
      {R"({"a": 1})", {"apply", "-"}, R"({"a": 1e0})", 0, 7},
      {R"({"a": 1})", {"apply", "--state", "absent", "-"}, R"({"z": 1})", 0, 7},
      {R"({"a": 1})", {"apply", "--state", "absent", "-"}, R"({"a": 1})", 0, 0},
      {R"({"a": 1})", {"set", "enable_keyword_filter", "1"}, "", 2, 2},
  };
  for (const Row& row : rows) {
    for (const bool exit_code : {false, true}) {
      std::vector<std::string> args = row.args;
      if (exit_code) args.insert(args.begin(), "--exit-code");
      std::string line;
      for (const std::string& arg : args) line += arg + " ";
      SCOPED_TRACE(line);
      Prepare(row.file);
      EXPECT_EQ(Run(args, row.input).status, exit_code ? row.exit_status : row.status);
    }
  }
}

// A change whose values all stay equal as JSON values (1 and 1.0, member
// order) writes nothing: the file keeps its bytes and its inode.
TEST_F(ScriptingTest, AChangeThatLeavesEveryValueEqualWritesNothing) {
  struct Row {
    const char* file;
    std::vector<std::string> args;
    const char* input;
  };
  const Row rows[] = {
      {R"({"a": 1})", {"set", "a", "1.0"}, ""},
      {R"({"a": 2.5e0})", {"set", "a", "2.50"}, ""},
      {R"({"a": 10000000000000000000})", {"set", "a", "1e19"}, ""},
      {R"({"b": {"c": 1, "d": [1, 2]}})", {"set", "b", R"({"d": [1.0, 2e0], "c": 1.00})"}, ""},
      {R"({"a": 1, "b": {"c": 1}})", {"apply", "-"}, R"({"a": 1.0, "b": {"c": 1e0}})"},
      {R"({"a": 1, "b": {"c": 1}})", {"apply", "--state", "present", "-"}, R"({"b": {"c": 1.0}})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.args.back() + " " + row.input);
    Prepare(row.file);
    const ino_t inode = InodeOf(settings_);
    const Result result = Run(row.args, row.input);
    EXPECT_RESULT(result, 0, "", "");
    EXPECT_EQ(ReadFile(settings_), row.file);
    EXPECT_EQ(InodeOf(settings_), inode);
  }
}

// A change replaces only the text of the members it changes: the rest of
// the file keeps its layout and its spellings. --normalize writes the
// library's layout instead, even when no value changes, and only when the
// file is not in it yet.
TEST_F(ScriptingTest, AChangeKeepsTheFilesLayoutUnlessToldToNormalize) {
  const char* file = "{ \"b\": 1.50,\r\n  \"a\": {\"x\": 1}\r\n}\r\n";
  const char* normal = "{\n    \"a\" : \n    {\n        \"x\" : 1\n    },\n    \"b\" : 1.5\n}\n";
  struct Row {
    std::vector<std::string> args;
    int status;           // with --exit-code
    const char* written;  // the file's text afterwards, or nullptr: untouched
    const char* dry_run;  // what --dry-run prints instead
  };
  const Row rows[] = {
      {{"set", "/a/x", "2"},
       0,
       "{ \"b\": 1.50,\r\n  \"a\": {\"x\": 2}\r\n}\r\n",
       "- \"a\": {\"x\":1}\n+ \"a\": {\"x\":2}\n"},
      {{"unset", "a"}, 0, "{ \"b\": 1.50\r\n}\r\n", "- \"a\": {\"x\":1}\n"},
      {{"set", "b", "1.5"}, 7, nullptr, "no change\n"},
      {{"--normalize", "set", "b", "1.5"},
       0,
       normal,
       "no value changes; --normalize rewrites the file in the library's layout\n"},
      {{"--normalize", "set", "/a/x", "2"},
       0,
       "{\n    \"a\" : \n    {\n        \"x\" : 2\n    },\n    \"b\" : 1.5\n}\n",
       "- \"a\": {\"x\":1}\n+ \"a\": {\"x\":2}\n"},
  };
  for (const Row& row : rows) {
    std::string line;
    for (const std::string& arg : row.args) line += arg + " ";
    SCOPED_TRACE(line);
    for (const bool dry_run : {true, false}) {
      Prepare(file);
      const ino_t inode = InodeOf(settings_);
      std::vector<std::string> args = row.args;
      args.insert(args.begin(), "--exit-code");
      if (dry_run) args.insert(args.begin(), "--dry-run");
      EXPECT_RESULT(Run(args), row.status, dry_run ? row.dry_run : "", "");
      if (dry_run || row.written == nullptr) {
        EXPECT_EQ(ReadFile(settings_), file);
        EXPECT_EQ(InodeOf(settings_), inode);
      } else {
        EXPECT_EQ(ReadFile(settings_), row.written);
      }
    }
  }
  // A file in the library's layout is left alone by --normalize.
  Prepare(normal);
  const ino_t inode = InodeOf(settings_);
  EXPECT_RESULT(Run({"--exit-code", "--normalize", "reset", "absent"}), 7, "", "");
  EXPECT_EQ(InodeOf(settings_), inode);
}

// --- The content hash and --expect -------------------------------------------

// --expect takes the hash of the file's bytes: a change lands on the file
// it names, and on no other (exit status 8, the file as it was).
TEST_F(ScriptingTest, ExpectLetsAChangeLandOnlyOnTheFileItNames) {
  const std::string file = "{\"a\": 1}";
  const std::string hash = ContentHash(true, file);
  const std::string other = ContentHash(true, file + " ");
  struct Row {
    bool exists;
    std::vector<std::string> args;
    const char* input;
    std::string expect;
    int status;
  };
  const Row rows[] = {
      {true, {"set", "a", "2"}, "", hash, 0},
      {true, {"set", "a", "2"}, "", other, 8},
      {true, {"set", "a", "2"}, "", "none", 8},
      {false, {"set", "a", "2"}, "", "none", 0},
      {false, {"set", "a", "2"}, "", hash, 8},
      {true, {"unset", "a"}, "", other, 8},
      {true, {"reset", "--all"}, "", other, 8},
      {true, {"apply", "-"}, R"({"a": 2})", other, 8},
      {true, {"apply", "-"}, R"({"a": 2})", hash, 0},
      // Also where there would be nothing to change, and in a dry run.
      {true, {"set", "a", "1"}, "", other, 8},
      {true, {"--dry-run", "set", "a", "2"}, "", other, 8},
      {true, {"--dry-run", "set", "a", "2"}, "", hash, 0},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), {"--expect", row.expect});
    SCOPED_TRACE(args[2] + " " + row.expect + (row.exists ? "" : " (no file)"));
    Prepare(row.exists ? file.c_str() : nullptr);
    const std::string now = HashNow();
    const ino_t inode = row.exists ? InodeOf(settings_) : 0;
    const Result result = Run(args, row.input);
    if (row.status == 8) {
      EXPECT_RESULT(result, 8, "",
                    "vexora-settings: settings file '" + settings_ + "' has changed: its hash is " +
                        now + ", not " + row.expect + "\n");
    } else {
      EXPECT_RESULT(result, 0, row.args[0] == "--dry-run" ? "- \"a\": 1\n+ \"a\": 2\n" : "", "");
    }
    const bool written = row.status == 0 && row.args[0] != "--dry-run";
    EXPECT_EQ(HashNow() != now, written);
    if (row.exists && !written) {
      EXPECT_EQ(ReadFile(settings_), file);
      EXPECT_EQ(InodeOf(settings_), inode);
    }
  }
}

// edit checks --expect before the editor opens, under the lock, and
// installs only over the text it started from: a person never edits a
// file other than the one expected.
TEST_F(ScriptingTest, EditOpensOnlyTheFileExpected) {
  const std::string file = "{\n    \"a\" : 1\n}\n";
  const std::string editor = io_.File("editor.sh");
  const std::string copies = io_.File("copies");
  ASSERT_EQ(mkdir(copies.c_str(), 0700), 0);
  WriteFile(editor, "#!/bin/sh\nsed -i 's/1/2/' \"$1\"\n");
  ASSERT_EQ(chmod(editor.c_str(), 0755), 0);
  const auto with_editor = [&] {
    return unsetenv("VISUAL") == 0 && setenv("EDITOR", editor.c_str(), 1) == 0 &&
           setenv("TMPDIR", copies.c_str(), 1) == 0;
  };
  Prepare(file.c_str());
  const std::string other = ContentHash(true, "{}");
  EXPECT_RESULT(Run({"edit", "--expect", other}, "", with_editor), 8, "",
                "vexora-settings: settings file '" + settings_ + "' has changed: its hash is " +
                    HashNow() + ", not " + other + "\n");
  EXPECT_EQ(ReadFile(settings_), file);
  EXPECT_TRUE(TempDir::NamesIn(copies).empty()) << "the editor ran";

  EXPECT_RESULT(Run({"edit", "--expect", HashNow()}, "", with_editor), 0, "", "");
  EXPECT_EQ(ReadFile(settings_), "{\n    \"a\" : 2\n}\n");
  EXPECT_TRUE(TempDir::NamesIn(copies).empty());
}

// The hash is compared under the lock: a writer that changes the file while
// the change waits for the lock (after the script read the hash, before the
// change reads the file) is caught, and its change is kept.
TEST_F(ScriptingTest, ExpectCatchesAWriterThatChangedTheFileWhileTheChangeWaited) {
  Prepare(R"({"a": 1})");
  const std::string hash = HashNow();
  const int lock = open((settings_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  test::Subprocess change = Start({"--wait", "inf", "--expect", hash, "set", "a", "2"});
  // Once it says that it waits for the lock (after a second), it has read
  // whatever it reads without the lock. Its first message is that one.
  const std::string waiting = "vexora-settings: waiting for the lock on '" + settings_ + ".lock'";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadFile(err_).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(ReadFile(err_).rfind(waiting, 0), 0u) << "the change never waited for the lock";
  // Another writer, holding the lock, changes the file.
  WriteFile(settings_, R"({"a": 3})");
  const std::string changed = HashNow();
  close(lock);
  const Result result = Finish(change);
  EXPECT_EQ(result.status, 8);
  EXPECT_EQ(result.out, "");
  const std::string refusal = "vexora-settings: settings file '" + settings_ +
                              "' has changed: its hash is " + changed + ", not " + hash + "\n";
  EXPECT_EQ(result.err.substr(result.err.find('\n') + 1), refusal) << result.err;
  EXPECT_EQ(ReadFile(settings_), R"({"a": 3})");
}

// --- apply --state ------------------------------------------------------------

// present makes every member given hold its value and deletes nothing;
// absent removes what it names and nothing else. When everything already
// holds, the file is not touched (same bytes, same inode).
TEST_F(ScriptingTest, ApplyStateMakesMembersPresentOrAbsent) {
  struct Row {
    const char* state;
    const char* file;
    const char* changes;
    const char* written;  // the file's text afterwards, or nullptr: untouched
  };
  const char* file = R"({"a": {"b": 1, "c": [1, 2]}, "d": 2, "s": "x"})";
  const Row rows[] = {
      // present: objects recurse, a missing one is made, null is stored, a
      // member that is no object becomes one, arrays and scalars replace.
      {"present", file, R"({"a": {"e": null}, "n": {"m": {}}, "d": {"x": 1}, "s": [1]})",
       R"({"a": {"b": 1, "c": [1, 2], "e": null}, "d": {"x":1}, "s": [1], "n": {"m":{}}})"},
      {"present", file, R"({"a": {"c": [1.0, 2]}, "s": "x"})", nullptr},
      {"present", file, R"({})", nullptr},
      {"present", nullptr, R"({"a": null})", "{\n    \"a\" : null\n}\n"},
      // absent: an object names members inside; any other value, null too,
      // names the member itself.
      {"absent", file, R"({"a": {"c": "whatever"}, "d": null})", R"({"a": {"b": 1}, "s": "x"})"},
      {"absent", file, R"({"a": {"z": 1}, "s": {"x": 1}, "q": 1})", nullptr},
      {"absent", file, R"({"a": true})", R"({"d": 2, "s": "x"})"},
      {"absent", nullptr, R"({"a": 1})", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.state) + " " + row.changes + (row.file ? "" : " (no file)"));
    Prepare(row.file);
    const ino_t inode = row.file != nullptr ? InodeOf(settings_) : 0;
    EXPECT_RESULT(Run({"apply", "--exit-code", "--state", row.state, "-"}, row.changes),
                  row.written != nullptr ? 0 : 7, "", "");
    if (row.written != nullptr) {
      EXPECT_EQ(ReadFile(settings_), row.written);
    } else if (row.file != nullptr) {
      EXPECT_EQ(ReadFile(settings_), row.file);
      EXPECT_EQ(InodeOf(settings_), inode);
    } else {
      EXPECT_FALSE(FileExists(settings_));
    }
  }
}

// present stores what it is given, so the known settings' rule and the typo
// check apply to every member, null included; absent stores nothing.
TEST_F(ScriptingTest, ApplyStateKeepsTheKnownSettingsRule) {
  Prepare(R"({"enable_keyword_filter": false})");
  EXPECT_RESULT(Run({"apply", "--state", "present", "-"}, R"({"enable_keyword_filter": null})"), 2,
                "",
                "vexora-settings: 'enable_keyword_filter' takes a boolean (true or false), not "
                "null\n");
  EXPECT_EQ(Run({"apply", "--state", "present", "-"}, R"({"enable_keyword_filtr": null})").status,
            2);
  EXPECT_RESULT(Run({"apply", "--state", "absent", "-"},
                    R"({"enable_keyword_filtr": 1, "enable_keyword_filter": 1})"),
                0, "", "");
  EXPECT_EQ(ReadFile(settings_), "{}");
}

}  // namespace
}  // namespace vexora
