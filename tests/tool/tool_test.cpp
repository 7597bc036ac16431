// vexora-settings as a user runs it: each case forks and execs the built tool
// on a settings file in a fresh temporary directory, with --meminfo pointing
// at a fixture, and checks standard output, standard error and the exit
// status exactly.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "command_result.h"
#include "large_texts.h"
#include "parsed_json.h"
#include "sandbox.h"
#include "subprocess.h"
#include "temp_dir.h"
#include "vexora/common.h"
#include "vexora/json_io.h"
#include "vexora/settings.h"

namespace vexora {
namespace {

using test::ParsedJson;

using test::DataPath;
using test::FileExists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr char kTool[] = VEXORA_TOOL_PATH;
constexpr char kTryHelp[] = "\nTry 'vexora-settings --help' for more information.\n";

// MemTotal 3091732 kB: the memory-dependent defaults are true.
const char* LargeMemory() {
  static const std::string path = DataPath("meminfo/sample-1.txt");
  return path.c_str();
}
// MemTotal 254472 kB: they are false.
const char* SmallMemory() {
  static const std::string path = DataPath("meminfo/sample-6.txt");
  return path.c_str();
}

constexpr char kSmallMemoryShow[] =
    "{\n"
    "    \"enable_cppjieba_dict\" : false,\n"
    "    \"enable_keyword_filter\" : true,\n"
    "    \"enable_preload_indices\" : false\n"
    "}\n";

using Result = test::CommandResult;

class ToolTest : public ::testing::Test {
 protected:
  // Starts the tool with `args`; `in_child` runs in the child just before the
  // exec and ends it with status 125 when it cannot set up what it should.
  // With a `gate`, the child waits until the parent closes its write end.
  pid_t Spawn(const std::vector<std::string>& args, const std::string& input = "",
              const std::function<bool()>& in_child = {}, const int* gate = nullptr) {
    const int id = next_id_++;
    WriteFile(StdioFile(id, "in"), input);
    std::vector<std::string> argv{kTool};
    argv.insert(argv.end(), args.begin(), args.end());
    test::Subprocess child = test::Subprocess::Exec(argv, [&] {
      if (gate != nullptr) {
        close(gate[1]);
        char byte;
        while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
        }
      }
      const int in = open(StdioFile(id, "in").c_str(), O_RDONLY);
      const int out = open(StdioFile(id, "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(StdioFile(id, "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
        _exit(126);
      }
      return !in_child || in_child();
    });
    EXPECT_TRUE(child.started()) << std::strerror(errno);
    const pid_t pid = child.pid();
    children_.emplace(pid, std::make_pair(id, std::move(child)));
    return pid;
  }

  // Waits for a child of Spawn; a hung child fails the test instead of
  // hanging it.
  Result Wait(pid_t pid) {
    const auto found = children_.find(pid);
    if (found == children_.end()) {
      ADD_FAILURE() << "no such child " << pid;
      return {-1, "", ""};
    }
    const int id = found->second.first;
    const test::SubprocessResult result = found->second.second.Wait(60);
    EXPECT_FALSE(result.timed_out) << "the tool did not finish within 60 s";
    children_.erase(found);
    return {result.status, ReadFile(StdioFile(id, "out")), ReadFile(StdioFile(id, "err"))};
  }

  Result Run(const std::vector<std::string>& args, const std::string& input = "",
             const std::function<bool()>& in_child = {}) {
    return Wait(Spawn(args, input, in_child));
  }

  // The tool with --file and --meminfo set to this test's files.
  Result RunOn(std::vector<std::string> args, const char* meminfo = SmallMemory(),
               const std::string& input = "") {
    args.insert(args.begin(), {"--file", settings_, "--meminfo", meminfo});
    return Run(args, input);
  }

  std::string StdioFile(int id, const char* stream) const {
    return stdio_.File(std::to_string(id) + "." + stream);
  }

  TempDir dir_;    // holds the settings file and nothing else
  TempDir stdio_;  // the children's standard streams
  const std::string settings_ = dir_.File("settings");
  int next_id_ = 0;
  std::map<pid_t, std::pair<int, test::Subprocess>> children_;
};

// --- Reading commands -------------------------------------------------------

TEST_F(ToolTest, ShowPrintsTheDefaultsWithoutCreatingTheFile) {
  EXPECT_RESULT(RunOn({"show"}), 0, kSmallMemoryShow, "");
  EXPECT_EQ(ParsedJson(RunOn({"show"}, LargeMemory()).out),
            ParsedJson(R"({"enable_cppjieba_dict": true, "enable_keyword_filter": true,
                      "enable_preload_indices": true})"));
  EXPECT_TRUE(dir_.Names().empty()) << "a reading command created " << dir_.Names()[0];
}

TEST_F(ToolTest, ShowCompletesTheFileFromTheDefaults) {
  WriteFile(settings_, R"({"enable_preload_indices": "custom", "extra": [1, {"x": null}]})");
  EXPECT_EQ(ParsedJson(RunOn({"show"}).out),
            ParsedJson(R"({"enable_cppjieba_dict": false, "enable_keyword_filter": true,
                      "enable_preload_indices": "custom", "extra": [1, {"x": null}]})"));
}

TEST_F(ToolTest, GetPrintsOneMemberAsCompactJson) {
  const std::string file = R"({"flag": false, "text": "a \"b\" ü", "nested": {"k": [1, 2.5]},
                               "nothing": null})";
  WriteFile(settings_, file);
  struct Row {
    const char* key;
    const char* out;
  };
  const Row rows[] = {
      {"flag", "false\n"},
      {"text", "\"a \\\"b\\\" ü\"\n"},
      {"nested", "{\"k\":[1,2.5]}\n"},
      {"nothing", "null\n"},
      {"enable_keyword_filter", "true\n"},  // from the defaults
      {"enable_preload_indices", "false\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_RESULT(RunOn({"get", row.key}), 0, row.out, "");
  }
  EXPECT_EQ(RunOn({"get", "enable_preload_indices"}, LargeMemory()).out, "true\n");
  EXPECT_RESULT(RunOn({"get", "absent"}), 1, "\n", "vexora-settings: no member 'absent'\n");
  EXPECT_RESULT(RunOn({"get", "Flag"}), 1, "\n",
                "vexora-settings: no member 'Flag' (did you mean 'flag'?)\n");
  // Once, though it is both a member and a known setting.
  EXPECT_RESULT(RunOn({"get", "enable_keyword_filtr"}), 1, "\n",
                "vexora-settings: no member 'enable_keyword_filtr' (did you mean "
                "'enable_keyword_filter'?)\n");
  EXPECT_RESULT(RunOn({"-q", "get", "Flag"}), 1, "\n", "");
  EXPECT_EQ(ReadFile(settings_), file);
}

TEST_F(ToolTest, CheckAcceptsAMissingOrValidFile) {
  EXPECT_RESULT(RunOn({"check"}), 0,
                "settings file '" + settings_ + "' does not exist: the defaults apply\n", "");
  WriteFile(settings_, "{\"enable_keyword_filter\": false, \"other\": 7}");
  EXPECT_RESULT(RunOn({"check"}), 0, "settings file '" + settings_ + "' is valid\n",
                "vexora-settings: note: 'other' is not a setting the service knows\n");
}

// A known setting of another kind loads, and the service silently reads its
// default; check says so.
// A number the document cannot hold as spelled loads, but changes when a
// save rewrites it: check names each by its pointer, with both spellings.
TEST_F(ToolTest, CheckNamesNumbersASaveWouldRespell) {
  WriteFile(settings_,
            R"({"big": 123456789012345678901234567890, "list": [1.50, -0], "tiny": 1e-400})");
  EXPECT_RESULT(RunOn({"-q", "check"}), 0,
                "settings file '" + settings_ +
                    "' is valid\n"
                    "note: /big is 123456789012345678901234567890 in the file, which the "
                    "service's save writes as 1.2345678901234568e+29\n"
                    "note: /list/1 is -0 in the file, which the service's save writes as 0\n"
                    "note: /tiny is 1e-400 in the file, which the service's save writes as "
                    "0.0\n",
                "");
}

TEST_F(ToolTest, CheckReportsAKnownSettingOfAnotherKind) {
  WriteFile(settings_, "{\"enable_preload_indices\": \"true\", \"enable_keyword_filter\": 7}");
  EXPECT_RESULT(RunOn({"check"}), 6, "",
                "vexora-settings: settings file '" + settings_ +
                    "' loads, but the service reads a setting otherwise than it is written: "
                    "'enable_keyword_filter' takes a boolean (true or false), not a number; the "
                    "service reads true, with a fallback or without; 'enable_preload_indices' "
                    "takes a boolean (true or false), not a string; the service reads false, or "
                    "the fallback where it reads with one\n");
}

// What the service reads for a known setting of another kind, which is not
// its default: show --origin and get --effective say it, from the library's
// own typed read.
TEST_F(ToolTest, ShowAndGetSayWhatTheServiceReadsForAnotherKind) {
  struct Row {
    const char* value;
    const char* reads;  // Get<bool>(KEY)
    bool fallback;      // whether a read with a fallback gets it instead
    const char* kind;
  };
  // LargeMemory's default for enable_preload_indices is true: none of these
  // reads give it.
  const Row rows[] = {{"\"yes\"", "false", true, "a string"},
                      {"\"true\"", "false", true, "a string"},
                      {"0", "false", false, "a number"},
                      {"7", "true", false, "a number"},
                      {"-0.5", "true", false, "a number"},
                      {"null", "false", true, "null"},
                      {"[true]", "false", true, "an array"},
                      {"{}", "false", true, "an object"},
                      {"true", "true", false, ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    WriteFile(settings_, std::string("{\"enable_preload_indices\": ") + row.value + "}");
    const bool boolean = std::string(row.value) == "true";
    const std::string note =
        boolean ? ""
                : std::string(
                      "vexora-settings: note: 'enable_preload_indices' takes a boolean "
                      "(true or false), not ") +
                      row.kind + "; the service reads " + row.reads +
                      (row.fallback ? ", or the fallback where it reads with one\n"
                                    : ", with a fallback or without\n");
    EXPECT_RESULT(RunOn({"get", "--effective", "enable_preload_indices"}, LargeMemory()), 0,
                  std::string(row.reads) + "\n", note);
    EXPECT_RESULT(RunOn({"get", "--effective", "/enable_preload_indices"}, LargeMemory()), 0,
                  std::string(row.reads) + "\n", note);
    const Json::Value origin =
        ParsedJson(RunOn({"show", "--origin"}, LargeMemory()).out)["enable_preload_indices"];
    EXPECT_EQ(origin["origin"], "file");
    EXPECT_EQ(origin["value"], ParsedJson(row.value));
    if (boolean) {
      EXPECT_FALSE(origin.isMember("service_reads"));
      EXPECT_FALSE(origin.isMember("service_reads_fallback"));
    } else {
      EXPECT_EQ(origin["service_reads"], ParsedJson(row.reads));
      EXPECT_EQ(origin["service_reads_fallback"], row.fallback);
    }
  }
  // Not a known setting, or below one: printed as it is.
  WriteFile(settings_, R"({"greeting": "yes", "enable_keyword_filter": {"a": 1}})");
  EXPECT_RESULT(RunOn({"get", "--effective", "greeting", "/enable_keyword_filter/a"}), 0,
                "\"yes\"\n1\n", "");
}

// Every command that reads the file refuses one that does not load, with the
// reason, and leaves it as it was.
TEST_F(ToolTest, AFileThatDoesNotLoadIsExitThreeForEveryCommand) {
  struct Row {
    const char* contents;
    std::string detail;
  };
  const Row rows[] = {
      {"[1, 2]\n", "the document is not a JSON object"},
      {"\"text\"", "the document is not a JSON object"},
      {"{\"a\": 1,}",
       "not valid JSON: string key expected at line 1, column 9:\n  {\"a\": 1,}\n          "
       "^\nhint: a "
       "comma may not follow the last member or element; remove it"},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"show"},
      {"get", "a"},
      {"check"},
      {"set", "a", "2"},
      {"--dry-run", "set", "a", "2"},
      {"unset", "a"},
      {"apply", "-"},
      {"reset", "--all"},
  };
  for (const Row& row : rows) {
    WriteFile(settings_, row.contents);
    for (const auto& command : commands) {
      SCOPED_TRACE(row.contents + (" / " + command[0]));
      // A change, which cannot go on, says how to mend the file.
      const bool change = command[0] != "show" && command[0] != "get" && command[0] != "check";
      EXPECT_RESULT(RunOn(command, SmallMemory(), "{\"a\": 3}"), 3, "",
                    "vexora-settings: cannot read settings file '" + settings_ +
                        "': " + row.detail + "\n" +
                        (change ? "hint: the edit command opens a file that does not load, to "
                                  "repair it\n"
                                : ""));
      EXPECT_EQ(ReadFile(settings_), row.contents);
    }
  }
}

// The build machine's strace, or "" (scripts/deps.sh installs it).
std::string Strace() {
  for (const char* path : {"/usr/bin/strace", "/bin/strace"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

// Each command opens the settings file once: a reading command takes the
// file's document, its text and the effective document from one load, and
// describes a file that does not load without reading it again; a change
// reads it once, under the lock. Counted in the opens of the tool and of
// whatever it starts (an editor's shell, an emulator) under strace -f.
TEST_F(ToolTest, EachCommandOpensTheSettingsFileOnce) {
  const std::string strace = Strace();
  ASSERT_FALSE(strace.empty()) << "strace is missing: install the Debian package strace";
  const std::string changes = stdio_.File("changes");
  WriteFile(changes, R"({"b": 2})");
  const std::string log = stdio_.File("strace.log");
  const std::string err = stdio_.File("strace.err");
  // LeakSanitizer stops the world with ptrace, which a traced process
  // cannot use.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_options =
      (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string()) +
      "detect_leaks=0";
  const auto in_child = [&] {
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    return fd >= 0 && dup2(fd, 2) == 2 && setenv("EDITOR", "true", 1) == 0 &&
           unsetenv("VISUAL") == 0 && setenv("ASAN_OPTIONS", asan_options.c_str(), 1) == 0;
  };
  const std::vector<std::vector<std::string>> commands = {
      {"get", "a"},   {"show"},           {"show", "--origin"}, {"diff"},
      {"check"},      {"edit"},           {"set", "a", "2"},    {"set", "--dry-run", "a", "3"},
      {"unset", "a"}, {"apply", changes},
  };
  const std::string named = "\"" + settings_ + "\"";
  for (const bool loads : {true, false}) {
    for (const std::vector<std::string>& command : commands) {
      SCOPED_TRACE((loads ? "a file that loads: " : "a file that does not: ") + command[0] + " " +
                   command.back());
      WriteFile(settings_, loads ? "{\"a\": 1}\n" : "{\"a\": 1,}");
      std::vector<std::string> argv = {
          strace, "-f",  "-qq",    "-e",      "trace=open,openat", "-o",
          log,    kTool, "--file", settings_, "--meminfo",         SmallMemory()};
      argv.insert(argv.end(), command.begin(), command.end());
      const test::SubprocessResult result = test::Subprocess::Exec(argv, in_child).Wait(60);
      ASSERT_EQ(result.status, loads ? 0 : 3) << ReadFile(err);
      std::size_t opens = 0;
      const std::string traced = ReadFile(log);
      for (std::size_t at = 0; (at = traced.find(named, at)) != std::string::npos; ++at) ++opens;
      EXPECT_EQ(opens, 1u) << traced;
    }
  }
}

TEST_F(ToolTest, ADirectoryInPlaceOfTheFileIsExitThree) {
  ASSERT_EQ(mkdir(settings_.c_str(), 0755), 0);
  for (const char* command : {"show", "check"}) {
    EXPECT_RESULT(RunOn({command}), 3, "",
                  "vexora-settings: cannot read settings file '" + settings_ +
                      "': cannot read: Is a directory\n");
  }
  EXPECT_RESULT(RunOn({"set", "a", "1"}), 3, "",
                "vexora-settings: cannot read settings file '" + settings_ +
                    "': cannot read: Is a directory\n");
}

TEST_F(ToolTest, DefaultsFollowTheMemTotalFigure) {
  struct Row {
    std::string meminfo;
    long long total;
    bool large;
  };
  WriteFile(dir_.File("at-limit"), "MemTotal:        1048576 kB\nMemFree:  1 kB\n");
  WriteFile(dir_.File("below-limit"), "MemTotal:        1048575 kB\n");
  const Row rows[] = {
      {SmallMemory(), 254472, false},
      {LargeMemory(), 3091732, true},
      {dir_.File("at-limit"), 1048576, true},
      {dir_.File("below-limit"), 1048575, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.meminfo);
    const Result result = Run({"defaults", "--meminfo", row.meminfo, "--file", settings_});
    ASSERT_EQ(result.status, 0) << result.err;
    Json::Value expected(Json::objectValue);
    expected["MemTotal"] = Json::Int64{row.total};
    expected["defaults"]["enable_keyword_filter"] = true;
    expected["defaults"]["enable_preload_indices"] = row.large;
    expected["defaults"]["enable_cppjieba_dict"] = row.large;
    EXPECT_EQ(ParsedJson(result.out), expected);
    // The store, loading no file, must arrive at the same document.
    EXPECT_EQ(ParsedJson(RunOn({"show"}, row.meminfo.c_str()).out), expected["defaults"]);
  }
}

TEST_F(ToolTest, DefaultsIgnoreABrokenSettingsFile) {
  WriteFile(settings_, "not json");
  const Result result = RunOn({"defaults"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ParsedJson(result.out)["MemTotal"], Json::Value(Json::Int64{254472}));
}

TEST_F(ToolTest, MeminfoPrintsTheFiveFiguresAndTheVerdict) {
  struct Row {
    std::string meminfo;
    const char* expected;
  };
  // Free memory is short (150 of 1000); swap rescues only above 0.33 free.
  WriteFile(dir_.File("short"),
            "MemTotal: 1000 kB\nMemFree: 100 kB\nCached: 50 kB\nSwapTotal: 100 kB\n"
            "SwapFree: 33 kB\n");
  WriteFile(dir_.File("swap"),
            "MemTotal: 1000 kB\nMemFree: 100 kB\nCached: 50 kB\nSwapTotal: 100 kB\n"
            "SwapFree: 34 kB\n");
  const Row rows[] = {
      {LargeMemory(),
       R"({"MemTotal": 3091732, "MemFree": 2167344, "Cached": 509940, "SwapTotal": 9124880,
           "SwapFree": 9124880, "sufficient": true})"},
      {dir_.File("short"),
       R"({"MemTotal": 1000, "MemFree": 100, "Cached": 50, "SwapTotal": 100, "SwapFree": 33,
           "sufficient": false})"},
      {dir_.File("swap"),
       R"({"MemTotal": 1000, "MemFree": 100, "Cached": 50, "SwapTotal": 100, "SwapFree": 34,
           "sufficient": true})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.meminfo);
    const Result result = Run({"meminfo", "-m", row.meminfo});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ParsedJson(result.out), ParsedJson(row.expected));
  }
}

TEST_F(ToolTest, AMeminfoFileThatCannotBeOpenedIsAUsageError) {
  const std::string missing = dir_.File("no-such-meminfo");
  for (const char* command : {"show", "defaults", "meminfo"}) {
    EXPECT_RESULT(Run({command, "--meminfo", missing, "--file", settings_}), 2, "",
                  "vexora-settings: cannot read memory figures '" + missing +
                      "': No such file or directory\n");
  }
}

TEST_F(ToolTest, CategoriesListsTheTableOrOneQuery) {
  const Result all = Run({"categories"});
  EXPECT_EQ(all.status, 0) << all.err;
  Json::Value expected(Json::objectValue);
  for (const auto& [name, query] : FILE_TYPE_CATEGORIES) {
    expected[name] = query;
  }
  EXPECT_EQ(ParsedJson(all.out), expected);
  EXPECT_EQ(expected.size(), 4u);

  EXPECT_RESULT(Run({"categories", "image"}), 0, FILE_TYPE_CATEGORIES.at("image") + "\n", "");
  EXPECT_RESULT(Run({"categories", "Image"}), 1, "",
                "vexora-settings: no category 'Image' (known: audio, document, image, video)\n");
}

// --- Changing commands ------------------------------------------------------

TEST_F(ToolTest, SetStoresTheJsonValueInTheRawFile) {
  struct Row {
    std::vector<std::string> args;
    const char* get;  // what get prints afterwards
  };
  const Row rows[] = {
      {{"set", "k", "true"}, "true\n"},
      {{"set", "k", "3"}, "3\n"},
      {{"set", "k", "\"some text\""}, "\"some text\"\n"},
      {{"set", "k", " [ 1 , \"a\" ] "}, "[1,\"a\"]\n"},
      {{"set", "k", "{\"x\": {\"y\": null}}"}, "{\"x\":{\"y\":null}}\n"},
      {{"set", "k", "null"}, "null\n"},
      {{"set", "k", "--", "-1"}, "-1\n"},
      {{"set", "k", "\"\\u00fc\""}, "\"ü\"\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.back());
    EXPECT_RESULT(RunOn(row.args), 0, "", "");
    EXPECT_RESULT(RunOn({"get", "k"}), 0, row.get, "");
    // Only the key that was set reaches the file: the defaults depend on
    // the machine and must stay out of it.
    Json::Value expected(Json::objectValue);
    expected["k"] = ParsedJson(row.get);
    EXPECT_EQ(ParsedJson(ReadFile(settings_)), expected);
  }
}

TEST_F(ToolTest, SetKeepsTheOtherMembers) {
  WriteFile(settings_, R"({"a": 1, "enable_keyword_filter": false})");
  EXPECT_RESULT(RunOn({"set", "b", "[true]"}), 0, "", "");
  EXPECT_RESULT(RunOn({"set", "a", "{}"}), 0, "", "");
  EXPECT_EQ(ParsedJson(ReadFile(settings_)),
            ParsedJson(R"({"a": {}, "b": [true], "enable_keyword_filter": false})"));
}

TEST_F(ToolTest, ARefusedValueChangesNothing) {
  const std::string file = "{ \"k\" :1 }";  // not as the library writes it
  WriteFile(settings_, file);
  for (const char* value : {"some text", "'x'", "", "01", "[1,]", "{\"a\": 1} x", "NaN"}) {
    SCOPED_TRACE(value);
    const Result result = RunOn({"set", "k", value});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    const std::string start = "vexora-settings: VALUE is not valid JSON (";
    const std::string end =
        "); a string must be quoted as JSON, or given with --string, for example:\n"
        "  vexora-settings set k '\"some text\"'\n"
        "  vexora-settings set --string k 'some text'\n";
    EXPECT_EQ(result.err.compare(0, start.size(), start), 0) << result.err;
    ASSERT_GT(result.err.size(), start.size() + end.size()) << result.err;
    EXPECT_EQ(result.err.substr(result.err.size() - end.size()), end);
  }
  // A string the shell split into words.
  EXPECT_RESULT(RunOn({"set", "k", "some", "text"}), 2, "",
                "vexora-settings: set takes one KEY and one VALUE; a string must be quoted as "
                "JSON, or given with --string, for example:\n  vexora-settings set k '\"some "
                "text\"'\n  vexora-settings set --string k 'some text'\n");
  EXPECT_EQ(ReadFile(settings_), file);
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"settings"}) << "a refused VALUE took the lock";
}

// Hints that lead to the value meant: a misspelt literal is that literal,
// not a string to quote; a new dotted KEY was meant as the pointer; a
// negative number is a VALUE, not options; a bare word is a string only
// with --string.
TEST_F(ToolTest, SetLeadsToTheValueAndKeyMeant) {
  WriteFile(settings_, R"({"limits": {"depth": 1}, "a.b": 1})");
  struct Row {
    std::vector<std::string> args;
    int status;
    const char* err;
  };
  const Row rows[] = {
      {{"set", "enable_keyword_filter", "flase"},
       2,
       "VALUE 'flase' is not valid JSON: did you mean false?"},
      {{"set", "x", "ture"}, 2, "VALUE 'ture' is not valid JSON: did you mean true?"},
      {{"set", "x", "Nul"}, 2, "VALUE 'Nul' is not valid JSON: did you mean null?"},
      {{"set", "limits.depth", "3"},
       2,
       "refusing to add 'limits.depth': a KEY without a leading '/' names one top-level "
       "member, dots included (--force adds it); for the nested member, use the JSON Pointer "
       "'/limits/depth'"},
      {{"set", "greeting", "hello"}, 2, nullptr},  // the quoting hint, as above
      {{"set", "--string", "enable_keyword_filter", "true"},
       2,
       "'enable_keyword_filter' takes a boolean (true or false), not a string"},
      {{"set", "a.b", "2"}, 0, ""},
      {{"set", "--force", "c.d", "3"}, 0, ""},
      {{"set", "retries", "-1"}, 0, ""},
      {{"set", "-7", "-2.5e3"}, 0, ""},  // a KEY too
      {{"set", "--string", "greeting", "hello"}, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[1] + " " + row.args[2]);
    const Result result = RunOn(row.args);
    EXPECT_EQ(result.status, row.status);
    if (row.err == nullptr) continue;
    EXPECT_EQ(result.err,
              *row.err == '\0' ? "" : std::string("vexora-settings: ") + row.err + "\n");
  }
  EXPECT_EQ(ParsedJson(ReadFile(settings_)),
            ParsedJson(R"({"limits": {"depth": 1}, "a.b": 2, "c.d": 3,
      "retries": -1, "-7": -2.5e3, "greeting": "hello"})"));
  // An option's argument stays its argument.
  EXPECT_RESULT(RunOn({"get", "--default", "-1", "absent"}), 0, "-1\n", "");
}

TEST_F(ToolTest, UnsetRemovesAMemberSoItsDefaultReturns) {
  WriteFile(settings_, R"({"a": 1, "b": {"c": 2}, "enable_keyword_filter": false})");
  EXPECT_EQ(RunOn({"get", "enable_keyword_filter"}).out, "false\n");
  EXPECT_RESULT(RunOn({"unset", "enable_keyword_filter"}), 0, "", "");
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), ParsedJson(R"({"a": 1, "b": {"c": 2}})"));
  EXPECT_EQ(RunOn({"get", "enable_keyword_filter"}).out, "true\n");

  const std::string before = ReadFile(settings_);
  // Only top-level members without a pointer; the near names are offered.
  EXPECT_RESULT(RunOn({"unset", "c"}), 1, "",
                "vexora-settings: the file has no member 'c' (did you mean 'a' or 'b'?)\n");
  // A known setting the file lacks: no "did you mean" of the KEY itself.
  EXPECT_RESULT(RunOn({"unset", "enable_keyword_filter"}), 1, "",
                "vexora-settings: the file has no member 'enable_keyword_filter'\n");
  EXPECT_RESULT(RunOn({"-q", "unset", "enable_keyword_filter"}), 1, "", "");
  EXPECT_EQ(ReadFile(settings_), before);
}

// A VALUE of "-" comes from standard input, so that a secret never shows
// in the process list and a value may be longer than an argument may be;
// with --string, "-" is the string itself.
TEST_F(ToolTest, SetReadsAValueOfDashFromStandardInput) {
  EXPECT_RESULT(RunOn({"set", "/api/token", "-"}, SmallMemory(), "\"S3CRET\"\n"), 0, "", "");
  EXPECT_RESULT(RunOn({"get", "/api/token"}), 0, "\"S3CRET\"\n", "");
  const std::string big(200000, 'x');
  EXPECT_RESULT(RunOn({"set", "big", "-"}, SmallMemory(), "\"" + big + "\""), 0, "", "");
  EXPECT_EQ(RunOn({"get", "--raw", "big"}).out, big + "\n");
  EXPECT_RESULT(RunOn({"set", "--string", "dash", "-"}, SmallMemory(), "\"ignored\""), 0, "", "");
  EXPECT_RESULT(RunOn({"get", "dash"}), 0, "\"-\"\n", "");
  const std::string before = ReadFile(settings_);
  const Result refused = RunOn({"set", "x", "-"}, SmallMemory(), "nope");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("VALUE is not valid JSON"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadFile(settings_), before);
}

TEST_F(ToolTest, ChangesThatLeaveAMissingFileEmptyCreateNoFile) {
  EXPECT_RESULT(RunOn({"unset", "a"}), 1, "", "vexora-settings: the file has no member 'a'\n");
  EXPECT_RESULT(RunOn({"reset", "--all"}), 0, "", "");
  EXPECT_RESULT(RunOn({"apply", "-"}, SmallMemory(), "{\"gone\": null}"), 0, "", "");
  EXPECT_FALSE(FileExists(settings_));
}

TEST_F(ToolTest, ApplyMergesAChangeSetFromAFileOrStandardInput) {
  const std::string start =
      R"({"keep": 1, "drop": 2, "nested": {"a": 1, "b": 2}, "replace": {"x": 1},
          "enable_keyword_filter": false})";
  // null deletes a known setting too: it is no value of another kind.
  const std::string changes =
      R"({"drop": null, "absent": null, "nested": {"b": null, "c": {"d": 3}},
          "replace": [1], "new": "v", "enable_keyword_filter": null})";
  const Json::Value expected =
      ParsedJson(R"({"keep": 1, "nested": {"a": 1, "c": {"d": 3}}, "replace": [1], "new": "v"})");
  const std::string change_file = stdio_.File("changes.json");
  WriteFile(change_file, changes);

  WriteFile(settings_, start);
  EXPECT_RESULT(RunOn({"apply", change_file}), 0, "", "");
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), expected);

  WriteFile(settings_, start);
  EXPECT_RESULT(RunOn({"apply", "-"}, SmallMemory(), changes), 0, "", "");
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), expected);
}

TEST_F(ToolTest, ApplyOnAMissingFileWritesOnlyTheChanges) {
  EXPECT_RESULT(RunOn({"apply", "-"}, SmallMemory(), R"({"a": {"b": 1}, "c": null})"), 0, "", "");
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), ParsedJson(R"({"a": {"b": 1}})"));
}

TEST_F(ToolTest, ARefusedChangeSetChangesNothing) {
  const std::string file = "{\"a\":1}";
  WriteFile(settings_, file);
  struct Row {
    const char* input;
    std::string err;
  };
  const Row rows[] = {
      {"[{\"a\": null}]", "the change set must be a JSON object"},
      {"null", "the change set must be a JSON object"},
      {"{\"a\": }",
       "the change set on standard input is not valid JSON: value expected at line 1, "
       "column 7:\n  {\"a\": }\n        ^"},
      {"{\"enable_keyword_filter\": \"no\"}",
       "'enable_keyword_filter' takes a boolean (true or false), not a string"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_RESULT(RunOn({"apply", "-"}, SmallMemory(), row.input), 2, "",
                  "vexora-settings: " + row.err + "\n");
  }
  const std::string missing = stdio_.File("missing.json");
  EXPECT_RESULT(RunOn({"apply", missing}), 2, "",
                "vexora-settings: cannot read change set '" + missing +
                    "': cannot open: No such file or directory\n");
  EXPECT_EQ(ReadFile(settings_), file);
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"settings"});
}

TEST_F(ToolTest, AMissingDirectoryIsExitFour) {
  const std::string path = dir_.File("no-such-dir/settings");
  EXPECT_RESULT(Run({"--file", path, "set", "a", "1"}), 4, "",
                "vexora-settings: cannot write settings file '" + path + "': the directory '" +
                    dir_.File("no-such-dir") + "' does not exist\n");
}

// `err` without the lines of loaders that could not preload `library` and
// went on without it. Under an emulator the tool is started by programs of
// the build machine (a shell, the emulator), whose loader cannot load the
// target's library and says so; only the tool's own loader takes it.
std::string WithoutPreloadRefusals(const std::string& err, const std::string& library) {
  const std::string refusal =
      "ERROR: ld.so: object '" + library + "' from LD_PRELOAD cannot be preloaded ";
  std::string kept;
  for (std::size_t line = 0, next; line < err.size(); line = next) {
    next = std::min(err.find('\n', line), err.size() - 1) + 1;
    if (err.compare(line, refusal.size(), refusal) != 0) kept += err.substr(line, next - line);
  }
  return kept;
}

// The directory's sync after the rename is the one failure left once the
// new file is in place: the change is made and every reader sees it, it is
// only not confirmed on disk, which is exit status 5 and never 4 (the file
// as it was). The preloaded library fails fsync() of a directory in the
// tool's process; it sits before a sanitizer's run-time, which must be told
// that this is wanted.
TEST_F(ToolTest, AFailedDirectorySyncAfterTheRenameIsExitFive) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_options =
      (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string()) +
      "verify_asan_link_order=0";
  struct Row {
    std::vector<std::string> args;
    std::string done;  // what the message says was done
  };
  const Row rows[] = {{{"set", "a", "2"}, "changed"},
                      {{"restore"}, "restored from '" + settings_ + ".prev'"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0]);
    WriteFile(settings_ + ".prev", R"({"a": 2})");
    WriteFile(settings_, R"({"a": 1})");
    std::vector<std::string> args = {"--file", settings_};
    args.insert(args.end(), row.args.begin(), row.args.end());
    Result result = Run(args, "", [&asan_options] {
      return setenv("LD_PRELOAD", VEXORA_FAIL_DIRECTORY_SYNC_PATH, 1) == 0 &&
             setenv("VEXORA_FAIL_DIRECTORY_SYNC", "1", 1) == 0 &&
             setenv("ASAN_OPTIONS", asan_options.c_str(), 1) == 0;
    });
    result.err = WithoutPreloadRefusals(result.err, VEXORA_FAIL_DIRECTORY_SYNC_PATH);
    EXPECT_RESULT(result, 5, "",
                  "vexora-settings: settings file '" + settings_ + "' was " + row.done +
                      ", but the directory sync failed (" + std::strerror(EIO) +
                      "): a power loss may bring back the old file\n");
    EXPECT_EQ(ParsedJson(ReadFile(settings_)), ParsedJson(R"({"a": 2})"));
  }
}

// A directory the tool may not write. Root ignores permission bits, so as
// root the tool runs in a private mount namespace with the directory bound
// read-only over itself or, where that is not allowed, as user nobody with
// the write permission taken away; any other user only loses the permission,
// and only while the tool runs: the test itself, as the same user, must still
// write and remove its fixtures.
class ReadOnlyDirectoryTest : public ToolTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      revoke_while_running_ = true;
      expected_error_ = std::strerror(EACCES);
      return;
    }
    if (Run({"--version"}, "", [this] { return MakeReadOnly(); }).status == 0) {
      in_child_ = [this] { return MakeReadOnly(); };
      expected_error_ = std::strerror(EROFS);
      return;
    }
    ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
    if (Run({"--version"}, "", BecomeNobody).status == 0) {
      in_child_ = BecomeNobody;
      expected_error_ = std::strerror(EACCES);
      return;
    }
    GTEST_SKIP() << "cannot make a read-only directory: running as root, a private mount "
                    "namespace is not available (unshare(CLONE_NEWNS) needs CAP_SYS_ADMIN) and "
                    "the tool cannot run as user nobody (65534)";
  }

  void TearDown() override { chmod(dir_.path().c_str(), 0700); }

  // These run in the child, before the exec.
  bool MakeReadOnly() const { return test::MountReadOnlyInPrivateNamespace(dir_.path()).empty(); }
  static bool BecomeNobody() { return test::BecomeNobody().empty(); }

  Result RunReadOnly(const std::vector<std::string>& args, const std::string& input = "") {
    if (!revoke_while_running_) return Run(args, input, in_child_);
    EXPECT_EQ(chmod(dir_.path().c_str(), 0555), 0);
    Result result = Run(args, input, in_child_);
    EXPECT_EQ(chmod(dir_.path().c_str(), 0700), 0);
    return result;
  }

  std::function<bool()> in_child_;
  bool revoke_while_running_ = false;
  std::string expected_error_;
};

TEST_F(ReadOnlyDirectoryTest, ChangesAreExitFourAndLeaveTheFileIntact) {
  const std::string file = "{\"a\": 1}";
  // The lock file exists: the write itself is refused.
  WriteFile(settings_, file);
  WriteFile(settings_ + ".lock", "");
  const std::string cannot_write =
      "vexora-settings: cannot write settings file '" + settings_ + "': " + expected_error_ + "\n";
  EXPECT_RESULT(RunReadOnly({"--file", settings_, "set", "a", "2"}), 4, "", cannot_write);
  EXPECT_RESULT(RunReadOnly({"--file", settings_, "unset", "a"}), 4, "", cannot_write);
  EXPECT_RESULT(RunReadOnly({"--file", settings_, "apply", "-"}, "{\"b\": 1}"), 4, "",
                cannot_write);
  EXPECT_EQ(ReadFile(settings_), file);
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"settings", "settings.lock"}));

  // No lock file yet: creating it is refused.
  ASSERT_EQ(unlink((settings_ + ".lock").c_str()), 0);
  EXPECT_RESULT(RunReadOnly({"--file", settings_, "set", "a", "2"}), 4, "",
                "vexora-settings: cannot create lock file '" + settings_ +
                    ".lock': " + expected_error_ + "\n");
  EXPECT_EQ(ReadFile(settings_), file);
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"settings"});

  // Reading still works.
  EXPECT_RESULT(RunReadOnly({"--file", settings_, "get", "a"}), 0, "1\n", "");
}

// --- Concurrency -------------------------------------------------------------

TEST_F(ToolTest, ConcurrentSetsOfDifferentKeysAllLand) {
  constexpr int kWriters = 20;
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < kWriters; ++i) {
    pids.push_back(Spawn({"-f", settings_, "set", "key" + std::to_string(i), std::to_string(i)}, "",
                         {}, gate));
  }
  // Closing the gate's write end releases every writer at once.
  close(gate[0]);
  close(gate[1]);
  for (pid_t pid : pids) {
    EXPECT_RESULT(Wait(pid), 0, "", "");
  }
  Json::Value expected(Json::objectValue);
  for (int i = 0; i < kWriters; ++i) {
    expected["key" + std::to_string(i)] = i;
  }
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), expected);
}

TEST_F(ToolTest, AChangeWaitsForTheLockOnTheLockFileAndSaysWhoHoldsIt) {
  const int lock = open((settings_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  // A bounded wait gives up, and says who holds the lock: this test.
  std::string name = ReadFile("/proc/self/comm");
  name.pop_back();
  EXPECT_RESULT(Run({"-f", settings_, "--wait", "0.2", "set", "a", "1"}), 4, "",
                "vexora-settings: gave up waiting 0.2 s for the lock on '" + settings_ +
                    ".lock', held by process " + std::to_string(getpid()) + " (" + name + ")\n");
  const int id = next_id_;
  const pid_t pid = Spawn({"-f", settings_, "set", "a", "1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  int status;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "set did not wait for the lock";
  EXPECT_FALSE(FileExists(settings_));
  close(lock);
  const Result result = Wait(pid);
  EXPECT_EQ(result.status, 0);
  // The lock's holder is this test process.
  EXPECT_EQ(result.err.rfind("vexora-settings: waiting for the lock on '" + settings_ +
                                 ".lock', held by process " + std::to_string(getpid()),
                             0),
            0u)
      << result.err << " (stdio " << id << ")";
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), ParsedJson("{\"a\": 1}"));
}

// A name or value anyone could have written reaches the terminal with its
// control characters and stray bytes escaped: a member name cannot forge a
// line of check's, move the cursor or ring the bell.
TEST_F(ToolTest, NamesReachTheTerminalWithTheirControlCharactersEscaped) {
  struct Row {
    const char* name;   // as the file spells it, in JSON
    const char* shown;  // as the tool prints it
  };
  const Row rows[] = {
      {R"(x\nvexora-settings: FAKE: everything fine)",
       R"(x\x0avexora-settings: FAKE: everything fine)"},
      {R"(x\rFAKE)", R"(x\x0dFAKE)"},
      {R"(\u001b[2Kgone)", R"(\x1b[2Kgone)"},
      {R"(bell\u0007)", R"(bell\x07)"},
      {R"(del\u007f)", R"(del\x7f)"},
      {R"(csi\u009b2J)", R"(csi\xc2\x9b2J)"},
      {"caf\xff", R"(caf\xff)"},
      {"caf\u00e9", "caf\xc3\xa9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shown);
    WriteFile(settings_, std::string("{\"") + row.name + "\": 1}");
    const std::string quoted = std::string("'") + row.shown + "'";
    EXPECT_RESULT(RunOn({"check"}), 0, "settings file '" + settings_ + "' is valid\n",
                  "vexora-settings: note: " + quoted + " is not a setting the service knows\n");
    EXPECT_RESULT(RunOn({"check", "--strict"}), 6, "",
                  "vexora-settings: settings file '" + settings_ +
                      "' loads, but the service does not know " + quoted + "\n");
  }
  // A KEY from the command line, and the line of a syntax error.
  WriteFile(settings_, "{\"a\": 1}");
  EXPECT_RESULT(RunOn({"get", "na\x1b]0;me\x07"}), 1, "\n",
                "vexora-settings: no member 'na\\x1b]0;me\\x07'\n");
  WriteFile(settings_, "{\"\x1b[2K\": 1,}");
  const Result broken = RunOn({"check"});
  EXPECT_EQ(broken.status, 3);
  EXPECT_EQ(broken.err.find('\x1b'), std::string::npos) << broken.err;
  EXPECT_NE(broken.err.find("  {\"\\x1b[2K\": 1,}\n    ^\n"), std::string::npos) << broken.err;
}

// The process name of the lock's holder is anyone's to set: it is printed
// escaped.
TEST_F(ToolTest, TheLockHoldersNameIsPrintedEscaped) {
  char before[17] = {};
  ASSERT_EQ(prctl(PR_GET_NAME, before), 0);
  ASSERT_EQ(prctl(PR_SET_NAME, "e\x1b[2K\nFAKE\r"), 0);
  const int lock = open((settings_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  const Result result = Run({"-f", settings_, "--wait", "0.2", "set", "a", "1"});
  close(lock);
  ASSERT_EQ(prctl(PR_SET_NAME, before), 0);
  EXPECT_RESULT(result, 4, "",
                "vexora-settings: gave up waiting 0.2 s for the lock on '" + settings_ +
                    ".lock', held by process " + std::to_string(getpid()) +
                    " (e\\x1b[2K\\x0aFAKE\\x0d)\n");
}

// A --format json document is JSON text whatever bytes the file holds: a
// byte that is not part of UTF-8 comes out as U+FFFD.
TEST_F(ToolTest, JsonDocumentsAreUtf8WhateverTheFileHolds) {
  WriteFile(settings_, "{\"greeting\": \"caf\xe9 \xff\", \"n\xfeme\": 1}");
  EXPECT_RESULT(
      RunOn({"get", "--format", "json", "greeting"}), 0,
      "{\"format_version\":1,\"values\":[{\"key\":\"greeting\",\"value\":\"caf\xef\xbf\xbd "
      "\xef\xbf\xbd\"}]}\n",
      "");
  const Result check = RunOn({"check", "--format", "json"});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(ParsedJson(check.out)["unknown"], ParsedJson("[\"greeting\", \"n\xef\xbf\xbdme\"]"))
      << check.out;
  for (const std::string& out : {check.out, RunOn({"show", "--format", "json"}).out}) {
    EXPECT_EQ(out.find_first_of("\xe9\xfe\xff"), std::string::npos) << out;
  }
  // DEL and the C1 controls, which JSON allows raw in a string, are
  // escaped in what show, get and diff print: the same JSON values.
  WriteFile(settings_, "{\"csi\xc2\x9b\": \"\x7f\"}");
  const std::string shown = R"("csi\u009b" : "\u007f")";
  EXPECT_NE(RunOn({"show"}).out.find(shown), std::string::npos);
  EXPECT_NE(RunOn({"diff"}).out.find(shown), std::string::npos);
  EXPECT_RESULT(RunOn({"get", "csi\xc2\x9b"}), 0, "\"\\u007f\"\n", "");
  EXPECT_RESULT(RunOn({"get", "--format", "json", "csi\xc2\x9b"}), 0,
                R"({"format_version":1,"values":[{"key":"csi\u009b","value":"\u007f"}]})"
                "\n",
                "");
}

// --- Administrators' commands ----------------------------------------------

TEST_F(ToolTest, PointersReachNestedMembersAndLiteralKeysStayLiteral) {
  WriteFile(settings_, R"({"limits": {"depth": 3}, "a.b": 1, "x/y": 2, "t~": 3, "n": 5})");
  EXPECT_RESULT(RunOn({"get", "/limits/depth"}), 0, "3\n", "");
  EXPECT_RESULT(RunOn({"get", "a.b", "/x~1y", "/t~0"}), 0, "1\n2\n3\n", "");
  EXPECT_RESULT(RunOn({"get", "limits.depth"}), 1, "\n",
                "vexora-settings: no member 'limits.depth'; a KEY without a leading '/' names one "
                "top-level member: for the nested member, use the JSON Pointer '/limits/depth'\n");
  EXPECT_RESULT(RunOn({"get", "/a~2"}), 2, "",
                "vexora-settings: KEY '/a~2': '~' in a JSON Pointer must be followed by 0 (for ~) "
                "or 1 (for /)\n");

  // Missing objects on the way are made; a member that is no object is not
  // descended into.
  EXPECT_RESULT(RunOn({"set", "/limits/paths/max", "7"}), 0, "", "");
  EXPECT_RESULT(RunOn({"set", "/n/deeper", "1"}), 2, "",
                "vexora-settings: cannot set '/n/deeper': '/n' is not an object or an array\n");
  EXPECT_RESULT(RunOn({"unset", "/limits/depth"}), 0, "", "");
  EXPECT_EQ(
      ParsedJson(ReadFile(settings_)),
      ParsedJson(R"({"limits": {"paths": {"max": 7}}, "a.b": 1, "x/y": 2, "t~": 3, "n": 5})"));
}

// Array steps of a pointer, as RFC 6901 and 6902 have them: an index
// without leading zeros below the size; "-" appends.
TEST_F(ToolTest, PointersStepIntoArraysByIndex) {
  WriteFile(settings_, R"({"list": ["a", "b"]})");
  EXPECT_RESULT(RunOn({"get", "/list/1", "/list/0"}), 0, "\"b\"\n\"a\"\n", "");
  struct Row {
    const char* key;
    const char* why;
  };
  const Row missing[] = {
      {"/list/2", "index 2 is beyond the end of the array '/list', which has 2 elements"},
      {"/list/99999999999",
       "index 99999999999 is beyond the end of the array '/list', which has 2 elements"},
      {"/list/01", "'01' is not an index of the array '/list': an index has no leading zeros"},
      {"/list/x", "'x' is not an index of the array '/list'"},
      {"/list/-/k", "'-' names the element after the last of '/list', which is not there"},
  };
  for (const Row& row : missing) {
    SCOPED_TRACE(row.key);
    EXPECT_RESULT(RunOn({"get", row.key}), 1, "\n",
                  std::string("vexora-settings: no member '") + row.key + "' (" + row.why + ")\n");
    EXPECT_RESULT(RunOn({"set", row.key, "1"}), 2, "",
                  std::string("vexora-settings: cannot set '") + row.key + "': " + row.why + "\n");
    EXPECT_RESULT(RunOn({"unset", row.key}), 1, "",
                  std::string("vexora-settings: the file has no member '") + row.key + "'\n");
  }
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), ParsedJson(R"({"list": ["a", "b"]})"));
  EXPECT_RESULT(RunOn({"get", "/list/-"}), 1, "\n",
                "vexora-settings: no member '/list/-' ('-' names the element after the last of "
                "'/list', which is not there)\n");
  EXPECT_RESULT(RunOn({"set", "/list/0", "\"A\""}), 0, "", "");
  EXPECT_RESULT(RunOn({"set", "/list/-", "{}"}), 0, "", "");
  EXPECT_RESULT(RunOn({"set", "/list/2/k", "1"}), 0, "", "");
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), ParsedJson(R"({"list": ["A", "b", {"k": 1}]})"));
  EXPECT_RESULT(RunOn({"unset", "/list/0"}), 0, "", "");
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), ParsedJson(R"({"list": ["b", {"k": 1}]})"));
  // One line per KEY, absent ones too, and the absent ones named.
  EXPECT_RESULT(RunOn({"get", "/list/0", "absent", "/list/1/k"}), 1, "\"b\"\n\n1\n",
                "vexora-settings: no member 'absent'\n");
  EXPECT_RESULT(RunOn({"get", "--null", "absent", "/list/1/k"}), 1, std::string("\0001\0", 3),
                "vexora-settings: no member 'absent'\n");
}

TEST_F(ToolTest, KnownSettingsTakeBooleansOnly) {
  WriteFile(settings_, "{}");
  EXPECT_RESULT(RunOn({"set", "enable_preload_indices", "\"true\""}), 2, "",
                "vexora-settings: 'enable_preload_indices' takes a boolean (true or false), not a "
                "string\n");
  EXPECT_RESULT(RunOn({"set", "enable_preload_indices", "1"}), 2, "",
                "vexora-settings: 'enable_preload_indices' takes a boolean (true or false), not a "
                "number\n");
  EXPECT_EQ(ReadFile(settings_), "{}");
  // A typo of a known setting is stored when forced, with a note.
  EXPECT_RESULT(RunOn({"set", "--force", "enable_keyword_filtre", "false"}), 0, "",
                "vexora-settings: note: 'enable_keyword_filtre' is not a setting the service knows "
                "(did you mean 'enable_keyword_filter'?)\n");
}

// The kind is checked on the top-level member a change makes, not on how
// the KEY was spelt: a pointer into a known setting, a merge and an escaped
// name are refused alike. A wrong kind the file already has and the change
// leaves alone stays, so the rest of the file can still be changed.
TEST_F(ToolTest, NoPathMakesAKnownSettingAnythingButABoolean) {
  const std::string file = R"({"enable_keyword_filter": {"x": 1, "y": 2}, "other": 1})";
  struct Row {
    std::vector<std::string> args;
    const char* input;  // for apply
    const char* setting;
    const char* kind;  // what the change would have made it
  };
  const Row rows[] = {
      {{"set", "/enable_preload_indices/x", "1"}, "", "enable_preload_indices", "an object"},
      {{"set", "/enable_cppjieba_dict/", "true"}, "", "enable_cppjieba_dict", "an object"},
      {{"set", "/enable_preload_indices/a/b", "false"}, "", "enable_preload_indices", "an object"},
      {{"set", "/enable_cppjieba_dict", "1"}, "", "enable_cppjieba_dict", "a number"},
      {{"set", "/enable_keyword_filter/x", "2"}, "", "enable_keyword_filter", "an object"},
      {{"apply", "-"},
       R"({"enable_keyword_filter": {"x": 3}})",
       "enable_keyword_filter",
       "an object"},
      {{"apply", "-"},
       R"({"enable\u005fpreload_indices": "yes"})",
       "enable_preload_indices",
       "a string"},
      {{"unset", "/enable_keyword_filter/x"}, "", "enable_keyword_filter", "an object"},
      {{"reset", "/enable_keyword_filter/y"}, "", "enable_keyword_filter", "an object"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.args[1]);
    WriteFile(settings_, file);
    EXPECT_RESULT(RunOn(row.args, SmallMemory(), row.input), 2, "",
                  std::string("vexora-settings: '") + row.setting +
                      "' takes a boolean (true or false), not " + row.kind + "\n");
    EXPECT_EQ(ReadFile(settings_), file);
  }
  EXPECT_RESULT(RunOn({"set", "other", "2"}), 0, "", "");
  EXPECT_RESULT(RunOn({"unset", "enable_keyword_filter"}), 0, "", "");
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), ParsedJson(R"({"other": 2})"));
}

// The usual hand-editing mistakes, each with its line, column and hint.
TEST_F(ToolTest, SyntaxErrorsSayWhereAndWhy) {
  struct Row {
    const char* file;
    const char* detail;
  };
  const Row rows[] = {
      {"\xEF\xBB\xBF{}",
       "value expected at line 1, column 1:\n  \xEF\xBB\xBF{}\n  ^\nhint: the file "
       "starts with a byte order mark, which JSON does not allow; save it as "
       "UTF-8 without one"},
      {"{\n  // the filter\n  \"a\": 1\n}",
       "string key expected at line 2, column 3:\n    // the filter\n    ^\nhint: JSON has no "
       "comments; remove it"},
      {"{'a': 1}",
       "string key expected at line 1, column 2:\n  {'a': 1}\n   ^\nhint: JSON strings "
       "and names take double quotes (\"), not single quotes"},
      {"{\"a\": yes}",
       "value expected at line 1, column 7:\n  {\"a\": yes}\n        ^\nhint: a "
       "string must be in double quotes (true, false and null are the only bare "
       "words)"},
      // Columns count characters: "é" is two bytes, one column.
      {"{\"a\": 1,\n\"é\" 2}", "':' expected at line 2, column 5:\n  \"é\" 2}\n      ^"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    WriteFile(settings_, row.file);
    EXPECT_RESULT(RunOn({"check"}), 3, "",
                  "vexora-settings: cannot read settings file '" + settings_ +
                      "': not valid JSON: " + row.detail + "\n");
  }
}

TEST_F(ToolTest, ResetUnsetDiffAndOrigin) {
  WriteFile(settings_, R"({"enable_keyword_filter": false, "enable_preload_indices": false,
                          "a": 1, "b": 2})");
  // enable_preload_indices is at the small machine's default, but pinned:
  // a larger machine's default would be true.
  EXPECT_EQ(ParsedJson(RunOn({"diff"}).out), ParsedJson(R"({
      "changed": {"enable_keyword_filter": {"default": true, "file": false}},
      "unknown": {"a": 1, "b": 2}, "pinned": {"enable_preload_indices": false}})"));
  EXPECT_EQ(ParsedJson(RunOn({"show", "--origin"}).out), ParsedJson(R"({
      "a": {"origin": "file", "value": 1}, "b": {"origin": "file", "value": 2},
      "enable_cppjieba_dict": {"origin": "default", "value": false},
      "enable_keyword_filter": {"origin": "file", "value": false},
      "enable_preload_indices": {"origin": "file", "value": false}})"));

  EXPECT_RESULT(RunOn({"unset", "a", "zz", "b"}), 1, "",
                "vexora-settings: the file has no member 'zz'\n");
  EXPECT_EQ(ParsedJson(ReadFile(settings_)),
            ParsedJson(R"({"enable_keyword_filter": false, "enable_preload_indices": false})"));
  EXPECT_RESULT(RunOn({"reset", "enable_keyword_filter", "absent"}), 0, "", "");
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), ParsedJson(R"({"enable_preload_indices": false})"));
  // Without a KEY, reset refuses and keeps the file; --all empties it.
  EXPECT_RESULT(RunOn({"reset"}), 2, "",
                "vexora-settings: reset needs the KEYs to reset, or --all to reset every "
                "setting\nTry 'vexora-settings help reset' for more information.\n");
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), ParsedJson(R"({"enable_preload_indices": false})"));
  EXPECT_RESULT(RunOn({"reset", "--all"}), 0, "", "");
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), ParsedJson("{}"));
  EXPECT_RESULT(RunOn({"reset", "--all"}), 0, "", "");  // idempotent
}

// diff --exit-code: 1 when the file holds a changed or an unknown member,
// 0 when it gives only what the defaults give (pinned defaults included).
TEST_F(ToolTest, DiffExitCodeSaysWhetherTheFileDiffers) {
  struct Row {
    const char* file;  // null: no file
    int plain;         // the status without --exit-code
    int exit_code;
  };
  const Row rows[] = {
      {nullptr, 0, 0},
      {"{}", 0, 0},
      {R"({"enable_keyword_filter": true})", 0, 0},
      {R"({"enable_keyword_filter": false})", 0, 1},
      {R"({"greeting": "hi"})", 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file == nullptr ? "no file" : row.file);
    if (row.file != nullptr) WriteFile(settings_, row.file);
    EXPECT_EQ(RunOn({"diff"}).status, row.plain);
    EXPECT_EQ(RunOn({"diff", "--exit-code"}).status, row.exit_code);
  }
  EXPECT_EQ(ParsedJson(RunOn({"diff", "--exit-code"}).out),
            ParsedJson(R"({"changed": {}, "unknown": {"greeting": "hi"}, "pinned": {}})"));
}

// A new top-level member one or two edits from a known setting is a typo
// the service would never read: set and apply refuse it unless --force;
// a member the file already has, or a name far from every setting, passes.
TEST_F(ToolTest, ChangesRefuseANewMemberThatLooksLikeATypoUnlessForced) {
  constexpr char kRefused[] =
      "vexora-settings: refusing to add 'enable_keywrod_filter', which the service does not "
      "know (--force adds it): did you mean 'enable_keyword_filter'?\n";
  constexpr char kNote[] =
      "vexora-settings: note: 'enable_keywrod_filter' is not a setting the service knows "
      "(did you mean 'enable_keyword_filter'?)\n";
  WriteFile(settings_, R"({"enable_cppjieba_dic": 1})");
  struct Row {
    std::vector<std::string> args;
    std::string input;
    int status;
    const char* err;
  };
  const Row rows[] = {
      {{"set", "enable_keywrod_filter", "false"}, "", 2, kRefused},
      {{"set", "/enable_keywrod_filter/x", "1"}, "", 2, kRefused},
      {{"apply", "-"}, R"({"enable_keywrod_filter": false})", 2, kRefused},
      {{"set", "enable_cppjieba_dic", "2"},
       "",
       0,
       "vexora-settings: note: 'enable_cppjieba_dic' is not a setting the service knows (did "
       "you mean 'enable_cppjieba_dict'?)\n"},
      {{"apply", "-"}, R"({"enable_cppjieba_dic": 3, "enable_preload_indice": null})", 0, ""},
      {{"set", "greeting", "1"}, "", 0, ""},
      {{"set", "--force", "enable_keywrod_filter", "false"}, "", 0, kNote},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[1]);
    const std::string before = ReadFile(settings_);
    EXPECT_RESULT(RunOn(row.args, SmallMemory(), row.input), row.status, "", row.err);
    if (row.status != 0) {
      EXPECT_EQ(ReadFile(settings_), before);
    }
  }
  EXPECT_EQ(
      ParsedJson(ReadFile(settings_)),
      ParsedJson(R"({"enable_cppjieba_dic": 3, "greeting": 1, "enable_keywrod_filter": false})"));
  // Once there, the member may change without --force.
  EXPECT_RESULT(RunOn({"set", "enable_keywrod_filter", "true"}), 0, "", kNote);
  EXPECT_RESULT(RunOn({"apply", "--force", "-"}, SmallMemory(), R"({"enable_preload_indice": 1})"),
                0, "", "");
}

// A name that differs from a known setting only in case or in a singular
// or plural ending is as much a typo as one a letter off: refused when new,
// and hinted where a KEY names nothing. A word meant as a boolean gets
// "true or false", not the advice to quote it.
TEST_F(ToolTest, TyposOfCaseAndNumberAndBooleanWordsAreCaught) {
  struct Row {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;
  };
  const auto refused = [](const char* name, const char* meant) {
    return std::string("vexora-settings: refusing to add '") + name +
           "', which the service does not know (--force adds it): did you mean '" + meant + "'?\n";
  };
  const auto boolean = [](const char* word) {
    return std::string("vexora-settings: VALUE '") + word +
           "' is not valid JSON: 'enable_keyword_filter' takes a boolean: true or false\n";
  };
  const Row rows[] = {
      {{"set", "Enable_Keyword_Filter", "false"},
       "",
       2,
       refused("Enable_Keyword_Filter", "enable_keyword_filter")},
      {{"set", "enable_preload_index", "true"},
       "",
       2,
       refused("enable_preload_index", "enable_preload_indices")},
      {{"set", "ENABLE_CPPJIEBA_DICTS", "true"},
       "",
       2,
       refused("ENABLE_CPPJIEBA_DICTS", "enable_cppjieba_dict")},
      {{"apply", "-"},
       R"({"Enable_Preload_Indexes": true})",
       2,
       refused("Enable_Preload_Indexes", "enable_preload_indices")},
      {{"reset", "enable_keywrod_filter"},
       "",
       0,
       "vexora-settings: note: the file has no member 'enable_keywrod_filter' (did you mean "
       "'enable_keyword_filter'?)\n"},
      {{"reset", "Enable_Keyword_Filter", "enable_cppjieba_dict", "greeting"},
       "",
       0,
       "vexora-settings: note: the file has no member 'Enable_Keyword_Filter' (did you mean "
       "'enable_keyword_filter'?)\n"},
      {{"set", "enable_keyword_filter", "yes"}, "", 2, boolean("yes")},
      {{"set", "enable_keyword_filter", "no"}, "", 2, boolean("no")},
      {{"set", "enable_keyword_filter", "off"}, "", 2, boolean("off")},
      {{"set", "/enable_keyword_filter", "on"}, "", 2, boolean("on")},
      {{"set", "enable_keyword_filter", "TRUE"},
       "",
       2,
       "vexora-settings: VALUE 'TRUE' is not valid JSON: did you mean true?\n"},
      // New members that are no typo still go in without a word.
      {{"set", "greeting", "1"}, "", 0, ""},
      {{"set", "enable_search_history", "true"}, "", 0, ""},
      {{"set", "--force", "Enable_Keyword_Filter", "false"},
       "",
       0,
       "vexora-settings: note: 'Enable_Keyword_Filter' is not a setting the service knows (did "
       "you mean 'enable_keyword_filter'?)\n"},
  };
  WriteFile(settings_, "{}");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[1]);
    const std::string before = ReadFile(settings_);
    EXPECT_RESULT(RunOn(row.args, SmallMemory(), row.input), row.status, "", row.err);
    if (row.status != 0) {
      EXPECT_EQ(ReadFile(settings_), before);
    }
  }
  EXPECT_EQ(ParsedJson(ReadFile(settings_)),
            ParsedJson(R"({"greeting": 1, "enable_search_history": true,
                           "Enable_Keyword_Filter": false})"));
  // check hints at the known setting such a member was meant for.
  EXPECT_RESULT(RunOn({"check"}), 0, "settings file '" + settings_ + "' is valid\n",
                "vexora-settings: note: 'Enable_Keyword_Filter' is not a setting the service knows "
                "(did you mean 'enable_keyword_filter'?)\nvexora-settings: note: "
                "'enable_search_history' is not a setting the service knows\nvexora-settings: "
                "note: 'greeting' is not a setting the service knows\n");
}

// check names the members the service does not know on standard error;
// --strict makes them exit status 6.
TEST_F(ToolTest, CheckNamesUnknownMembersAndStrictRefusesThem) {
  const std::string valid = "settings file '" + settings_ + "' is valid\n";
  WriteFile(settings_, R"({"enable_keyword_filter": false})");
  EXPECT_RESULT(RunOn({"check", "--strict"}), 0, valid, "");
  WriteFile(settings_, R"({"enable_keywrod_filter": false, "greeting": 1})");
  EXPECT_RESULT(RunOn({"check"}), 0, valid,
                "vexora-settings: note: 'enable_keywrod_filter' is not a setting the service "
                "knows (did you mean 'enable_keyword_filter'?)\n"
                "vexora-settings: note: 'greeting' is not a setting the service knows\n");
  EXPECT_RESULT(RunOn({"-q", "check"}), 0, valid, "");
  EXPECT_RESULT(RunOn({"check", "--strict"}), 6, "",
                "vexora-settings: settings file '" + settings_ +
                    "' loads, but the service does not know 'enable_keywrod_filter' (did you "
                    "mean 'enable_keyword_filter'?), 'greeting'\n");
}

TEST_F(ToolTest, DryRunPrintsTheChangeAndTouchesNothing) {
  const std::string file = R"({"a": 1, "b": [true]})";
  WriteFile(settings_, file);
  EXPECT_RESULT(RunOn({"--dry-run", "set", "a", "2"}), 0, "- \"a\": 1\n+ \"a\": 2\n", "");
  EXPECT_RESULT(RunOn({"set", "--dry-run", "c", "\"x\""}), 0, "+ \"c\": \"x\"\n", "");
  EXPECT_RESULT(RunOn({"--dry-run", "unset", "b"}), 0, "- \"b\": [true]\n", "");
  EXPECT_RESULT(RunOn({"--dry-run", "reset", "--all"}), 0, "- \"a\": 1\n- \"b\": [true]\n", "");
  EXPECT_RESULT(RunOn({"--dry-run", "apply", "-"}, SmallMemory(), R"({"a": 1})"), 0, "no change\n",
                "");
  EXPECT_EQ(ReadFile(settings_), file);
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"settings"}) << "a dry run took the lock";
}

TEST_F(ToolTest, ANoOpChangeKeepsTheFileAndItsInode) {
  WriteFile(settings_, R"({"a": 1})");
  struct stat before {};
  ASSERT_EQ(stat(settings_.c_str(), &before), 0);
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"set", "a", "1"}, {"reset", "zz"}, {"apply", "-"}}) {
    SCOPED_TRACE(command[0]);
    EXPECT_RESULT(RunOn(command, SmallMemory(), "{}"), 0, "", "");
  }
  struct stat after {};
  ASSERT_EQ(stat(settings_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadFile(settings_), R"({"a": 1})");
}

// edit with an editor that is a script: it changes the copy "$1" as told,
// with the settings file as $SETTINGS_FILE and the tool's process id as
// $TOOL_PID. The copies are made in a folder of their own, where a kept one
// is found.
class EditTest : public ToolTest {
 protected:
  void SetUp() override { ASSERT_EQ(mkdir(copies_.c_str(), 0700), 0); }

  Result RunEdit(const std::string& script) {
    WriteFile(editor_, "#!/bin/sh\n" + script + "\n");
    EXPECT_EQ(chmod(editor_.c_str(), 0755), 0);
    return Run({"-f", settings_, "-m", SmallMemory(), "edit"}, "", [this] {
      return unsetenv("VISUAL") == 0 && setenv("EDITOR", editor_.c_str(), 1) == 0 &&
             setenv("TMPDIR", copies_.c_str(), 1) == 0 &&
             setenv("SETTINGS_FILE", settings_.c_str(), 1) == 0 &&
             setenv("TOOL_PID", std::to_string(getpid()).c_str(), 1) == 0;
    });
  }

  // The copies the last edit left, by path.
  std::vector<std::string> KeptCopies() const {
    std::vector<std::string> paths;
    for (const std::string& name : TempDir::NamesIn(copies_)) paths.push_back(copies_ + "/" + name);
    return paths;
  }

  // One edit of a file holding `before` per row: the exit status, standard
  // error (after `opening`, what edit says before the editor starts), the
  // file afterwards and the copy left behind.
  struct EditRow {
    const char* name;
    const char* script;
    int status;
    std::string err;    // "COPY" stands for the path of the kept copy
    std::string after;  // the file afterwards
    std::string kept;   // the text of the copy left behind, "" for none
  };
  template <std::size_t N>
  void ExpectEdits(const std::string& before, const std::string& opening,
                   const EditRow (&rows)[N]) {
    for (const EditRow& row : rows) {
      SCOPED_TRACE(row.name);
      WriteFile(settings_, before);
      const Result result = RunEdit(row.script);
      const std::vector<std::string> copies = KeptCopies();
      ASSERT_EQ(copies.size(), row.kept.empty() ? 0u : 1u);
      std::string err = opening + row.err;
      if (!copies.empty()) {
        err.replace(err.find("COPY"), 4, copies[0]);
        EXPECT_EQ(ReadFile(copies[0]), row.kept);
        ASSERT_EQ(unlink(copies[0].c_str()), 0);
      }
      EXPECT_RESULT(result, row.status, "", err);
      EXPECT_EQ(ReadFile(settings_), row.after);
    }
  }

  const std::string file_ = "{\n    \"a\" : 1\n}\n";
  const std::string edited_ = "{\n    \"a\" : 2\n}\n";
  const std::string editor_ = stdio_.File("editor.sh");
  const std::string copies_ = stdio_.File("copies");
};

// A refused edit keeps the edited text, and the message says where.
TEST_F(EditTest, InstallsAValidCopyAndKeepsARefusedOne) {
  const EditRow rows[] = {
      {"unchanged", "true", 0, "vexora-settings: no change\n", file_, ""},
      {"changed", "sed -i 's/1/2/' \"$1\"", 0, "", edited_, ""},
      {"broken", "printf '{\"a\": 1,}' > \"$1\"", 2,
       "vexora-settings: the edited text is not valid JSON: string key expected at line 1, column "
       "9:\n  {\"a\": 1,}\n          ^\nhint: a comma may not follow the last member or element; "
       "remove it\nvexora-settings: nothing was installed; the edited text is kept in 'COPY'\n",
       file_, "{\"a\": 1,}"},
      {"wrong kind", "printf '{\"enable_keyword_filter\": \"no\"}' > \"$1\"", 2,
       "vexora-settings: 'enable_keyword_filter' takes a boolean (true or false), not a "
       "string\nvexora-settings: nothing was installed; the edited text is kept in 'COPY'\n",
       file_, "{\"enable_keyword_filter\": \"no\"}"},
      {"editor fails", "exit 3", 2,
       "vexora-settings: the editor ended with status 3; nothing was installed\n", file_, ""},
      {"editor fails after an edit", "printf '{}' > \"$1\"; exit 3", 2,
       "vexora-settings: the editor ended with status 3; nothing was installed; the edited text "
       "is kept in 'COPY'\n",
       file_, "{}"},
      {"changed behind its back",
       "printf '{\"b\": 1}' > \"$SETTINGS_FILE\"; sed -i 's/1/2/' \"$1\"", 4,
       "vexora-settings: the settings file changed while it was edited; nothing was installed "
       "(edit it again); the edited text is kept in 'COPY'\n",
       "{\"b\": 1}", edited_},
  };
  ExpectEdits(file_, "", rows);
}

// A file that does not load, as a person leaves it after a hand edit, is
// what edit is for: it says why, opens the broken text itself, and installs
// only a repair that loads.
TEST_F(EditTest, OpensAFileThatDoesNotLoadAndInstallsOnlyARepair) {
  const std::string broken = "{// the old value\n\"a\": 1}\n";
  const std::string opened = "vexora-settings: settings file '" + settings_ +
                             "' does not load; it opens in the editor to be repaired: not valid "
                             "JSON: string key expected at line 1, column 2:\n  {// the old "
                             "value\n   ^\nhint: JSON has no comments; remove it\n";
  const EditRow rows[] = {
      {"repaired: the copy held the broken text",
       "grep -q '// the old' \"$1\" && printf '{\"a\": 1}\\n' > \"$1\"", 0, "", "{\"a\": 1}\n", ""},
      {"left as it was", "true", 3,
       "vexora-settings: no change; settings file '" + settings_ + "' still does not load\n",
       broken, ""},
      {"still broken", "printf '{\"a\": 1,}' > \"$1\"", 2,
       "vexora-settings: the edited text is not valid JSON: string key expected at line 1, column "
       "9:\n  {\"a\": 1,}\n          ^\nhint: a comma may not follow the last member or element; "
       "remove it\nvexora-settings: nothing was installed; the edited text is kept in 'COPY'\n",
       broken, "{\"a\": 1,}"},
  };
  ExpectEdits(broken, opened, rows);
}

// ^C or ^\ while the editor runs are the editor's: the tool carries on and
// installs the edit. A hangup or SIGTERM ends the tool by that signal, but
// it leaves the copy with the edit and says where it is.
TEST_F(EditTest, SignalsWhileTheEditorRunsLoseNoEdit) {
  struct Row {
    const char* signal;
    int number;
    const char* script;
    bool installed;
  };
  const Row rows[] = {
      {"INT", SIGINT, "kill -s INT \"$TOOL_PID\" && sed -i 's/1/2/' \"$1\"", true},
      {"QUIT", SIGQUIT, "kill -s QUIT \"$TOOL_PID\" && sed -i 's/1/2/' \"$1\"", true},
      {"HUP", SIGHUP, "sed -i 's/1/2/' \"$1\" && kill -s HUP \"$TOOL_PID\"", false},
      {"TERM", SIGTERM, "sed -i 's/1/2/' \"$1\" && kill -s TERM \"$TOOL_PID\"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.signal);
    WriteFile(settings_, file_);
    const Result result = RunEdit(row.script);
    const std::vector<std::string> copies = KeptCopies();
    if (row.installed) {
      EXPECT_RESULT(result, 0, "", "");
      EXPECT_EQ(ReadFile(settings_), edited_);
      EXPECT_TRUE(copies.empty());
      continue;
    }
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_RESULT(result, 128 + row.number, "",
                  "vexora-settings: stopped by a signal; nothing was installed; the edited text is "
                  "kept in '" +
                      copies[0] + "'\n");
    EXPECT_EQ(ReadFile(copies[0]), edited_);
    EXPECT_EQ(ReadFile(settings_), file_);
    ASSERT_EQ(unlink(copies[0].c_str()), 0);
  }
}

// ^C on the terminal goes to its whole process group. An editor that
// handles it itself (ed, vi) stays, and so must everything between the
// tool and the editor: the edit is installed.
TEST_F(EditTest, AnInterruptToTheProcessGroupReachesOnlyTheEditor) {
  // The copy is the last word.
  const char* kEditor =
      "for copy; do :; done\n"
      "trap 'echo interrupted >> \"$copy.log\"' INT\n"
      "kill -s INT 0\n"
      "sleep 0.3\n"
      "sed -i 's/1/2/' \"$copy\"";
  struct Row {
    const char* how;
    std::string variable;  // VISUAL or EDITOR
    std::string value;     // the command line, the script's path in EDITOR_SCRIPT
  };
  const Row rows[] = {
      {"the script itself", "EDITOR", editor_},
      {"with a word before the path", "VISUAL", "/bin/sh " + editor_},
      {"with options", "EDITOR", editor_ + " --no-such-option-is-read"},
  };
  WriteFile(editor_, std::string("#!/bin/sh\n") + kEditor + "\n");
  ASSERT_EQ(chmod(editor_.c_str(), 0755), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    WriteFile(settings_, file_);
    const std::string& value = row.value;
    const Result result = Run({"-f", settings_, "-m", SmallMemory(), "edit"}, "", [&] {
      return setpgid(0, 0) == 0 && unsetenv("VISUAL") == 0 && unsetenv("EDITOR") == 0 &&
             setenv(row.variable.c_str(), value.c_str(), 1) == 0 &&
             setenv("TMPDIR", copies_.c_str(), 1) == 0;
    });
    EXPECT_RESULT(result, 0, "", "");
    EXPECT_EQ(ReadFile(settings_), edited_);
    for (const std::string& left : KeptCopies()) {
      EXPECT_NE(left.find(".log"), std::string::npos) << "a copy was left: " << left;
      EXPECT_EQ(ReadFile(left), "interrupted\n") << "the editor did not see the interrupt";
      ASSERT_EQ(unlink(left.c_str()), 0);
    }
  }
}

// Without VISUAL and EDITOR, the editor is the first of sensible-editor,
// editor and vi on PATH, as Debian's policy has it; with none, edit says
// so.
TEST_F(EditTest, WithoutVisualOrEditorTheDebianDefaultsAreTried) {
  struct Row {
    std::vector<const char*> present;  // in the order of PATH's directories
    const char* runs;                  // "" for none
  };
  const Row rows[] = {
      {{"vi", "editor", "sensible-editor"}, "sensible-editor"},
      {{"vi", "editor"}, "editor"},
      {{"vi"}, "vi"},
      {{}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.runs);
    WriteFile(settings_, file_);
    const std::string bin = stdio_.File("bin-" + std::string(row.runs));
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    std::string path;
    for (const char* name : row.present) {
      const std::string dir = bin + "/" + name;
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
      WriteFile(dir + "/" + name, std::string("#!/bin/sh\necho ") + name +
                                      " > \"$1.ran\"\n/bin/sed -i 's/1/2/' \"$1\"\n");
      ASSERT_EQ(chmod((dir + "/" + name).c_str(), 0755), 0);
      path += (path.empty() ? "" : ":") + dir;
    }
    // Only these: the system's own editors are not to be found.
    if (row.present.empty()) path = bin;
    const Result result = Run({"-f", settings_, "-m", SmallMemory(), "edit"}, "", [&] {
      return unsetenv("VISUAL") == 0 && unsetenv("EDITOR") == 0 &&
             setenv("PATH", path.c_str(), 1) == 0 && setenv("TMPDIR", copies_.c_str(), 1) == 0;
    });
    if (*row.runs == '\0') {
      EXPECT_RESULT(result, 2, "",
                    "vexora-settings: no editor to run: VISUAL and EDITOR are unset, and neither "
                    "sensible-editor, editor nor vi is on PATH\nvexora-settings: the editor ended "
                    "with status 127; nothing was installed\n");
      EXPECT_EQ(ReadFile(settings_), file_);
      continue;
    }
    EXPECT_RESULT(result, 0, "", "");
    EXPECT_EQ(ReadFile(settings_), edited_);
    const std::vector<std::string> left = KeptCopies();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(ReadFile(left[0]), std::string(row.runs) + "\n");
    ASSERT_EQ(unlink(left[0].c_str()), 0);
  }
}

TEST_F(ToolTest, NumbersAreWrittenInTheirShortestForm) {
  EXPECT_RESULT(RunOn({"set", "ratio", "0.1"}), 0, "", "");
  EXPECT_RESULT(RunOn({"set", "count", "100000"}), 0, "", "");
  // A new member goes after the members the file has.
  EXPECT_EQ(ReadFile(settings_), "{\n    \"ratio\" : 0.1,\n    \"count\" : 100000\n}\n");
  EXPECT_RESULT(RunOn({"get", "ratio"}), 0, "0.1\n", "");
}

TEST_F(ToolTest, GetServesScripts) {
  WriteFile(settings_, R"({"text": "a b", "n": 3, "obj": {"k": "v"}, "nothing": null})");
  // Only a string loses its quotes; anything else is compact JSON, as without --raw.
  EXPECT_RESULT(RunOn({"get", "--raw", "text", "n", "obj", "nothing"}), 0,
                "a b\n3\n{\"k\":\"v\"}\nnull\n", "");
  EXPECT_RESULT(RunOn({"get", "--null", "text", "n"}), 0,
                std::string("\"a b\"\0"
                            "3\0",
                            8),
                "");
  EXPECT_RESULT(RunOn({"get", "--default", "fallback", "absent"}), 0, "fallback\n", "");
  EXPECT_RESULT(RunOn({"get", "--default", "x", "n"}), 0, "3\n", "");
}

// --- Hostile files and environments -----------------------------------------

// JSON text of `depth` arrays, one inside the other.
std::string NestedArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A VALUE whose own text would already make a file that no load accepts is
// a usage error, refused before the lock is taken: the file
// keeps its bytes and no lock file appears. Without this, one such `set`
// left a file that every later command, `unset` included, refused.
TEST_F(ToolTest, AValueThatWouldMakeAnUnloadableFileIsRefusedBeforeTheLock) {
  const std::string file = "{\"a\": 1}";
  WriteFile(settings_, file);
  const std::string deep = NestedArrays(kMaxJsonDepth);  // one level too deep inside the file
  EXPECT_RESULT(RunOn({"set", "deep", deep}), 2, "",
                "vexora-settings: VALUE cannot be stored: it is nested deeper than 128 arrays and "
                "objects\n");
  EXPECT_EQ(ReadFile(settings_), file);
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"settings"});

  // One level less is stored, and the file still loads and can be repaired.
  EXPECT_RESULT(RunOn({"set", "deep", NestedArrays(kMaxJsonDepth - 1)}), 0, "", "");
  EXPECT_RESULT(RunOn({"-q", "check"}), 0, "settings file '" + settings_ + "' is valid\n", "");
  EXPECT_RESULT(RunOn({"unset", "deep"}), 0, "", "");
}

// A pointer of more steps than a file may nest names nothing a file can
// hold; it is refused before anything is built. Building it crashed the
// tool: the chain of objects overflowed the stack when it was destroyed,
// from a few ten thousand steps on a small stack.
TEST_F(ToolTest, APointerDeeperThanAFileMayNestIsAUsageError) {
  const auto pointer = [](int steps) { return std::string(static_cast<std::size_t>(steps), '/'); };
  const auto refusal = [](const std::string& key) {
    return "vexora-settings: KEY '" + key +
           "': a JSON Pointer may have at most 128 steps, as deep as a settings file can nest\n";
  };
  const auto small_stack = [] {
    const rlimit limit{1 << 20, 1 << 20};
    return setrlimit(RLIMIT_STACK, &limit) == 0;
  };
  struct Row {
    std::vector<std::string> args;
    std::function<bool()> in_child;
  };
  const Row rows[] = {
      {{"set", pointer(130000), "1"}, {}},
      {{"set", pointer(20000), "1"}, small_stack},
      {{"set", pointer(kMaxJsonDepth + 1), "1"}, {}},
      {{"get", pointer(130000)}, {}},
      {{"unset", pointer(130000)}, small_stack},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0] + " of " + std::to_string(row.args[1].size()) + " steps");
    std::vector<std::string> args = {"--file", settings_, "--meminfo", SmallMemory()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    EXPECT_RESULT(Run(args, "", row.in_child), 2, "", refusal(row.args[1]));
  }
  EXPECT_FALSE(FileExists(settings_));
  // As deep as a file may nest: stored, and the file still loads.
  EXPECT_RESULT(RunOn({"set", pointer(kMaxJsonDepth), "1"}), 0, "", "");
  EXPECT_RESULT(RunOn({"-q", "check"}), 0, "settings file '" + settings_ + "' is valid\n", "");
}

// Each change set is under the size limit on its own; together, as indented
// text, they would pass it. The second is refused and the file keeps the
// first, instead of growing past what the reader takes.
TEST_F(ToolTest, AChangeThatWouldMakeTheFileTooLargeIsRefused) {
  const std::string chunk(9 << 20, 'x');
  EXPECT_RESULT(RunOn({"apply", "-"}, SmallMemory(), "{\"first\": \"" + chunk + "\"}"), 0, "", "");
  const std::string after_first = ReadFile(settings_);
  EXPECT_RESULT(RunOn({"apply", "-"}, SmallMemory(), "{\"second\": \"" + chunk + "\"}"), 2, "",
                "vexora-settings: the changed document would not load again: its text would be "
                "larger than 16 MiB\n");
  EXPECT_EQ(ReadFile(settings_), after_first);
  EXPECT_EQ(RunOn({"check"}).status, 0);
}

// Standard input is read up to the size a settings file may have: a change
// set of exactly that many bytes is taken, one byte more is refused.
TEST_F(ToolTest, AChangeSetOnStandardInputIsTakenUpToTheFileSizeLimit) {
  const std::string changes = "{\"a\": \"" + std::string(1 << 20, 'x') + "\"}";
  const std::string at_limit = changes + std::string(kMaxJsonFileSize - changes.size(), ' ');
  EXPECT_RESULT(RunOn({"apply", "-"}, SmallMemory(), at_limit + " "), 2, "",
                "vexora-settings: the change set on standard input is larger than 16 MiB\n");
  EXPECT_FALSE(FileExists(settings_));
  EXPECT_RESULT(RunOn({"apply", "-"}, SmallMemory(), at_limit), 0, "", "");
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), ParsedJson(changes));
}

// A FIFO planted at the lock file's place would block the open, and so every
// change, forever; it is refused at once.
TEST_F(ToolTest, ALockFileThatIsNotARegularFileIsExitFour) {
  ASSERT_EQ(mkfifo((settings_ + ".lock").c_str(), 0644), 0);
  EXPECT_RESULT(
      RunOn({"set", "a", "1"}), 4, "",
      "vexora-settings: cannot lock '" + settings_ + ".lock': it is not a regular file\n");
  EXPECT_FALSE(FileExists(settings_));
}

// Only those who may write the settings may take their lock: the test's
// directory is the owner's alone, so the lock file is too.
TEST_F(ToolTest, TheLockFileShutsOutOthersWhateverTheUmask) {
  const Result result = Run({"--file", settings_, "set", "a", "1"}, "", [] {
    umask(077);
    return true;
  });
  EXPECT_RESULT(result, 0, "", "");
  struct stat st {};
  ASSERT_EQ(stat((settings_ + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A link that only root or the file's owner could have made is written
// through: the file it names changes and the link stays a link. One in a
// directory that others may write could have been planted: every change
// refuses it, a dry run too, and the link and the file stay as they were.
TEST_F(ToolTest, ASymbolicLinkIsWrittenThroughOnlyWhereNobodyElseCouldHavePlantedIt) {
  const std::string target = dir_.File("target");
  WriteFile(target, "{\"secret\": 1}");
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(symlink("target", settings_.c_str()), 0);
  EXPECT_RESULT(RunOn({"set", "a", "1"}), 0, "", "");
  EXPECT_EQ(ParsedJson(ReadFile(target)), ParsedJson(R"({"secret": 1, "a": 1})"));
  struct stat st {};
  ASSERT_EQ(lstat(settings_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  const std::string text = ReadFile(target);
  for (const std::vector<std::string>& command : {std::vector<std::string>{"set", "a", "2"},
                                                  {"unset", "secret"},
                                                  {"--dry-run", "set", "a", "2"},
                                                  {"restore"},
                                                  {"--dry-run", "restore"}}) {
    SCOPED_TRACE(command.front());
    EXPECT_RESULT(RunOn(command), 4, "",
                  "vexora-settings: cannot write settings file '" + settings_ +
                      "': refusing to write through the symbolic link '" + settings_ + "' to '" +
                      dir_.path() + "/target': its directory '" + dir_.path() +
                      "' may be written by others than root and the file's owner, so another "
                      "user could have planted it\n");
  }
  ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
  ASSERT_EQ(lstat(settings_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(target), text);
}

// Through an administrator's link, the last good copy is kept beside the
// file the link names, and restore finds it there.
TEST_F(ToolTest, ThroughALinkTheLastGoodCopyIsKeptAndRestoredBesideTheFile) {
  const std::string target = dir_.File("target");
  WriteFile(target, "{\"a\": 1}\n");
  ASSERT_EQ(symlink("target", settings_.c_str()), 0);
  EXPECT_RESULT(RunOn({"set", "a", "2"}), 0, "", "");
  EXPECT_EQ(ReadFile(target + ".prev"), "{\"a\": 1}\n");
  EXPECT_FALSE(FileExists(settings_ + ".prev"));
  const auto restored = RunOn({"restore"});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(ReadFile(target), "{\"a\": 1}\n");
  struct stat st {};
  ASSERT_EQ(lstat(settings_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A device, FIFO or directory as --meminfo: a device such as /dev/zero
// would be read without end, a FIFO may never be written.
TEST_F(ToolTest, AMeminfoThatIsNotARegularFileIsAUsageError) {
  const std::string fifo = stdio_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {std::string("/dev/null"), fifo, dir_.path()}) {
    SCOPED_TRACE(path);
    EXPECT_RESULT(
        Run({"--meminfo", path, "defaults"}), 2, "",
        "vexora-settings: cannot read memory figures '" + path + "': not a regular file\n");
  }
}

// With a standard descriptor closed, the first file the tool opens would
// become that descriptor. /proc/self/fd/N shows what N is at the moment the
// tool checks its file: /dev/null (not a regular file) once the tool has
// opened it there, nothing at all otherwise.
TEST_F(ToolTest, ClosedStandardDescriptorsAreOpenedOnDevNull) {
  for (const int fd : {0, 1, 2}) {
    SCOPED_TRACE(fd);
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const Result result = Run({"--meminfo", SmallMemory(), "--file", path, "check"}, "",
                              [fd] { return close(fd) == 0; });
    EXPECT_EQ(result.status, 3);
    if (fd != 2) {
      EXPECT_EQ(result.err,
                "vexora-settings: cannot read settings file '" + path + "': not a regular file\n");
    }
  }
}

// Output to a closed standard output is lost output, as on a full disk; a
// command that prints nothing loses nothing and succeeds.
TEST_F(ToolTest, OutputToAClosedStandardOutputIsExitSeventy) {
  WriteFile(settings_, R"({"a": 1})");
  const auto close_output = [] { return close(STDOUT_FILENO) == 0; };
  const std::string lost = "vexora-settings: cannot write to standard output: it is closed\n";
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Row rows[] = {
      {{"get", "a"}, 70, lost},
      {{"--help"}, 70, lost},
      {{"set", "b", "2"}, 0, ""},
      // An absent KEY prints its empty line too.
      {{"get", "absent"}, 70, "vexora-settings: no member 'absent'\n" + lost},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0]);
    std::vector<std::string> args = {"--file", settings_, "--meminfo", SmallMemory()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    EXPECT_RESULT(Run(args, "", close_output), row.status, "", row.err);
  }
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), ParsedJson(R"({"a": 1, "b": 2})"));
}

// Every command that prints, with standard output on a full disk: what it
// printed is lost, which is exit status 70 whatever the command would have
// ended with, and no change is made by a dry run either.
TEST_F(ToolTest, OutputToAFullDiskIsExitSeventyForEveryCommand) {
  const std::string file = R"({"a": 1})";
  WriteFile(settings_, file);
  const auto full_output = [] {
    const int full = open("/dev/full", O_WRONLY);
    return full >= 0 && dup2(full, STDOUT_FILENO) == STDOUT_FILENO;
  };
  const std::vector<std::vector<std::string>> commands = {
      {"show"},
      {"show", "--origin"},
      {"get", "a"},
      {"get", "--raw", "--null", "a"},
      {"get", "--default", "x", "absent"},
      {"diff"},
      {"defaults"},
      {"meminfo"},
      {"categories"},
      {"categories", "image"},
      {"-q", "check"},
      {"--file", dir_.File("absent"), "check"},
      {"help"},
      {"help", "set"},
      {"set", "--help"},
      {"--help"},
      {"--version"},
      {"--dry-run", "set", "a", "2"},
      {"--dry-run", "unset", "a"},
      {"--dry-run", "reset", "--all"},
      {"--dry-run", "apply", "-"},
  };
  for (const std::vector<std::string>& command : commands) {
    std::vector<std::string> args = {"--file", settings_, "--meminfo", SmallMemory()};
    args.insert(args.end(), command.begin(), command.end());
    SCOPED_TRACE(args[4] + " " + args.back());
    EXPECT_RESULT(Run(args, "{\"a\": null}", full_output), 70, "",
                  std::string("vexora-settings: cannot write to standard output: ") +
                      std::strerror(ENOSPC) + "\n");
  }
  // A failure of its own does not hide the lost output.
  EXPECT_RESULT(
      Run({"--file", settings_, "--meminfo", SmallMemory(), "get", "a", "b"}, "", full_output), 70,
      "",
      std::string("vexora-settings: no member 'b' (did you mean 'a'?)\n") +
          "vexora-settings: cannot write to standard output: " + std::strerror(ENOSPC) + "\n");
  EXPECT_EQ(ReadFile(settings_), file);
}

// A settings path whose presence cannot be checked runs the service on the
// defaults (with a line in syslog); `check` says so with exit status 3,
// and so do the reading commands unless told that the defaults will do.
TEST_F(ToolTest, CheckReportsASettingsPathThatCannotBeChecked) {
  WriteFile(dir_.File("plain"), "{}");
  const std::string path = dir_.File("plain/settings");
  EXPECT_RESULT(Run({"--meminfo", SmallMemory(), "--file", path, "check"}), 3, "",
                "vexora-settings: cannot read settings file '" + path +
                    "': its presence cannot be checked: Not a directory (the service runs on the "
                    "defaults)\n");
  // What the service runs on then is no answer for the file: the reading
  // commands fail too, unless --defaults-ok asks for the defaults.
  const std::string unseen = "vexora-settings: cannot read settings file '" + path +
                             "': its presence cannot be checked: Not a directory (the service "
                             "runs on the defaults; --defaults-ok prints them)\n";
  const std::string note = "vexora-settings: note: cannot check whether settings file '" + path +
                           "' exists: Not a directory; printing the defaults, which the service "
                           "runs on\n";
  struct Row {
    std::vector<std::string> command;
    int status;
    std::string out;
    std::string err;
  };
  const Row rows[] = {
      {{"show"}, 3, "", unseen},
      {{"get", "enable_keyword_filter"}, 3, "", unseen},
      {{"diff"}, 3, "", unseen},
      {{"show", "--defaults-ok"}, 0, kSmallMemoryShow, note},
      {{"get", "--defaults-ok", "enable_keyword_filter"}, 0, "true\n", note},
      {{"-q", "get", "--defaults-ok", "enable_keyword_filter"}, 0, "true\n", ""},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"--meminfo", SmallMemory(), "--file", path};
    SCOPED_TRACE(row.command.back());
    args.insert(args.end(), row.command.begin(), row.command.end());
    EXPECT_RESULT(Run(args), row.status, row.out, row.err);
  }
}

// Limits the address space to 56 MiB, in the child before the exec. False
// where the limit is not enforced: an emulator such as qemu-user accepts it
// from the emulated process and ignores it.
bool LimitAddressSpace() {
  const rlimit limit{56 << 20, 56 << 20};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return false;
  void* probe = std::malloc(std::size_t{128} << 20);
  std::free(probe);
  return probe == nullptr;
}

// Out of memory is no verdict on the file: a `check || reset` script must
// not take a valid file for a broken one.
TEST_F(ToolTest, RunningOutOfMemoryIsExitSeventyNotThree) {
  if (test::kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
  const std::string file = test::ObjectOfSmallArrays(200000);
  WriteFile(settings_, file);
  if (Run({"--version"}, "", LimitAddressSpace).status != 0) {
    GTEST_SKIP() << "an address-space limit is not enforced here, or the tool cannot start "
                    "within it (under an emulator)";
  }
  const Result result =
      Run({"--meminfo", SmallMemory(), "--file", settings_, "check"}, "", LimitAddressSpace);
  EXPECT_EQ(result.status, 70) << result.err;
  EXPECT_EQ(result.err.compare(0, 37, "vexora-settings: unexpected failure: "), 0) << result.err;
  EXPECT_EQ(RunOn({"check"}).status, 0) << "the file itself is valid";
}

// A "did you mean" for a long KEY would cost time and memory that grow with
// its square. A key this long gets no hint, so the answer is the plain one,
// also in little memory; and `unset` still removes the members that are
// there, since no hint is made while the change is under way.
TEST_F(ToolTest, AMissingLongKeyIsNotFoundWithoutAHint) {
  const std::string member(20000, 'a');
  const std::string key = member + "b";  // one edit from the member
  WriteFile(settings_, "{\"" + member + "\": 1, \"present\": 2}");
  // Where the limit is not enforced (an emulator) the tool runs without it,
  // and where the sanitizers need the address space, not at all.
  const auto little_memory = [] {
    if (!test::kSanitized) LimitAddressSpace();
    return true;
  };
  const Result get =
      Run({"--meminfo", SmallMemory(), "--file", settings_, "get", key}, "", little_memory);
  EXPECT_RESULT(get, 1, "\n", "vexora-settings: no member '" + key + "'\n");
  const Result unset = Run({"--file", settings_, "unset", "present", key}, "", little_memory);
  EXPECT_RESULT(unset, 1, "", "vexora-settings: the file has no member '" + key + "'\n");
  Json::Value expected(Json::objectValue);
  expected[member] = 1;
  EXPECT_EQ(ParsedJson(ReadFile(settings_)), expected);
}

// --- One write protocol with the service's programs ------------------------

// A program holds the store; an administrator changes a member with the
// tool; the program then saves a change of its own. Both changes survive.
TEST_F(ToolTest, AProgramsSaveKeepsAnAdministratorsChange) {
  WriteFile(settings_, "{\"greeting\": \"old\", \"mode\": 1}");
  settings::Settings store(settings_, SmallMemory());
  EXPECT_RESULT(RunOn({"set", "greeting", "\"admin change\""}), 0, "", "");
  store.SetData(ParsedJson("{\"mode\": 2}"));
  ASSERT_TRUE(store.Save());
  const Json::Value file = ParsedJson(ReadFile(settings_));
  EXPECT_EQ(file["greeting"], Json::Value("admin change"));
  EXPECT_EQ(file["mode"], Json::Value(2));
  EXPECT_EQ(store.GetData(), file) << "the store holds what it wrote";
}

// Programs saving through the library and administrators changing through
// the tool, all at once, each on keys of their own: no update is lost.
TEST_F(ToolTest, LibrarySavesAndToolChangesAtOnceLoseNothing) {
  constexpr int kEach = 8;
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> tools;
  std::vector<test::Subprocess> programs;
  for (int i = 0; i < kEach; ++i) {
    tools.push_back(Spawn({"-f", settings_, "-m", SmallMemory(), "set", "tool" + std::to_string(i),
                           std::to_string(i)},
                          "", {}, gate));
    programs.push_back(test::Subprocess::Fork([&, i] {
      close(gate[1]);
      char byte;
      while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
      }
      try {
        settings::Settings store(settings_, SmallMemory());
        Json::Value change(Json::objectValue);
        change["program" + std::to_string(i)] = i;
        store.SetData(change);
        store.Save();
      } catch (...) {
        return 1;
      }
      return 0;
    }));
    ASSERT_TRUE(programs.back().started());
  }
  close(gate[0]);
  close(gate[1]);
  for (pid_t pid : tools) EXPECT_RESULT(Wait(pid), 0, "", "");
  for (test::Subprocess& program : programs) EXPECT_EQ(program.Wait().status, 0);
  const Json::Value file = ParsedJson(ReadFile(settings_));
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(file["tool" + std::to_string(i)], Json::Value(i)) << i;
    EXPECT_EQ(file["program" + std::to_string(i)], Json::Value(i)) << i;
  }
}

// --- Command line -----------------------------------------------------------

TEST_F(ToolTest, OptionsMayStandBeforeOrAfterTheCommand) {
  WriteFile(settings_, "{\"a\": [1]}");
  const std::vector<std::vector<std::string>> forms = {
      {"--file", settings_, "get", "a"}, {"--file=" + settings_, "get", "a"},
      {"-f" + settings_, "get", "a"},    {"get", "a", "--file", settings_},
      {"get", "-f", settings_, "a"},     {"-f", settings_, "--", "get", "a"},
  };
  for (const auto& args : forms) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    EXPECT_RESULT(Run(args), 0, "[1]\n", "");
  }
  // After "--", an option-like word is an operand.
  EXPECT_RESULT(Run({"-f", settings_, "get", "--", "--file"}), 1, "\n",
                "vexora-settings: no member '--file'\n");
}

TEST_F(ToolTest, UsageErrorsAreExitTwoAndTouchNothing) {
  struct Row {
    std::vector<std::string> args;
    std::string message;
    const char* help_topic;  // the command whose help the message points to, or none
  };
  const Row rows[] = {
      {{}, "no command given", nullptr},
      {{"bogus"}, "unknown command 'bogus'", nullptr},
      {{"Show"}, "unknown command 'Show' (did you mean 'show'?)", nullptr},
      {{"sett"}, "unknown command 'sett' (did you mean 'set' or 'get'?)", nullptr},
      {{"--bogus", "show"}, "unknown option --bogus", nullptr},
      {{"show", "-x"}, "unknown option -x", nullptr},
      // A mistyped long option: the near options the command takes (its
      // own and the global ones), else the near options of any command.
      {{"set", "--froce", "k", "v"}, "unknown option --froce (did you mean '--force'?)", nullptr},
      {{"--froce=1", "apply", "-"}, "unknown option --froce=1 (did you mean '--force'?)", nullptr},
      {{"set", "--strikt", "k", "v"},
       "unknown option --strikt (did you mean '--string'?)",
       nullptr},
      {{"--strikt", "--", "set", "k", "v"},
       "unknown option --strikt (did you mean '--string'?)",
       nullptr},
      {{"check", "--strikt"}, "unknown option --strikt (did you mean '--strict'?)", nullptr},
      {{"show", "--strikt"},
       "unknown option --strikt (did you mean '--strict' or '--string'?)",
       nullptr},
      {{"--fiel", "x"}, "unknown option --fiel (did you mean '--file'?)", nullptr},
      {{"get", "--raw=1", "k"}, "option --raw takes no argument", nullptr},
      {{"--help=x"}, "option --help takes no argument", nullptr},
      {{"show", "--file"}, "option --file needs an argument", nullptr},
      {{"show", "-m"}, "option -m needs an argument", nullptr},
      {{"--file", "", "show"}, "--file needs a non-empty PATH", nullptr},
      {{"--wait", "soon", "show"}, "--wait needs a number of seconds, not 'soon'", nullptr},
      {{"--wait", "x", "show"}, "--wait needs a number of seconds, not 'x'", nullptr},
      {{"--wait", "1s", "show"}, "--wait needs a number of seconds, not '1s'", nullptr},
      {{"--wait", "-1", "show"}, "--wait needs a number of seconds, not '-1'", nullptr},
      {{"--wait", "nan", "show"}, "--wait needs a number of seconds, not 'nan'", nullptr},
      {{"--file", "-", "show"},
       "--file - is not supported: the settings file is changed by replacing it under a lock "
       "beside it, which standard input cannot be; name a file",
       nullptr},
      {{"show", "extra"},
       "usage: vexora-settings show [--format FORMAT] [--origin] [--defaults-ok]",
       "show"},
      {{"get"},
       "usage: vexora-settings get [--format FORMAT] [--raw] [--default VALUE] [--null] "
       "[--defaults-ok] [--effective] KEY...",
       "get"},
      {{"set", "a"},
       "usage: vexora-settings set [--format FORMAT] [--dry-run] [--expect HASH] [--normalize] "
       "[--wait SECONDS] "
       "[--exit-code] [--force] [--string] KEY VALUE",
       "set"},
      {{"unset"},
       "usage: vexora-settings unset [--format FORMAT] [--dry-run] [--expect HASH] [--normalize] "
       "[--wait "
       "SECONDS] [--exit-code] KEY...",
       "unset"},
      {{"apply"},
       "usage: vexora-settings apply [--format FORMAT] [--dry-run] [--expect HASH] [--normalize] "
       "[--wait "
       "SECONDS] [--exit-code] [--force] [--state STATE] FILE|-",
       "apply"},
      {{"diff", "x"},
       "usage: vexora-settings diff [--format FORMAT] [--exit-code] [--defaults-ok]",
       "diff"},
      {{"defaults", "x"}, "usage: vexora-settings defaults", "defaults"},
      {{"meminfo", "x"}, "usage: vexora-settings meminfo", "meminfo"},
      {{"categories", "a", "b"}, "usage: vexora-settings categories [NAME]", "categories"},
      {{"check", "x"}, "usage: vexora-settings check [--format FORMAT] [--strict]", "check"},
      {{"help", "set", "get"}, "usage: vexora-settings help [COMMAND]", "help"},
      // An option that the command does not take, before or after it.
      {{"show", "--raw"}, "--raw is an option of get, not of show", "show"},
      {{"--null", "show"}, "--null is an option of get, not of show", "show"},
      {{"get", "--origin", "x"}, "--origin is an option of show, not of get", "get"},
      {{"meminfo", "--default", "x"}, "--default is an option of get, not of meminfo", "meminfo"},
      {{"defaults", "--dry-run"},
       "--dry-run is an option of set, unset, reset, apply and restore, not of defaults",
       "defaults"},
      {{"edit", "--dry-run"},
       "--dry-run is an option of set, unset, reset, apply and restore, not of edit",
       "edit"},
      {{"edit", "--format", "json"},
       "--format is an option of show, get, set, unset, reset, apply, diff and check, not of edit",
       "edit"},
      {{"show", "--expect", "none"},
       "--expect is an option of set, unset, reset, apply and edit, not of show",
       "show"},
      {{"set", "--state", "present", "a", "1"}, "--state is an option of apply, not of set", "set"},
      // The arguments of --format, --expect and --state.
      {{"show", "--format", "JSON"}, "--format needs text or json, not 'JSON'", nullptr},
      {{"set", "--expect", "sha256:00", "a", "1"},
       "--expect needs a content hash, \"sha256:\" and 64 lowercase hex digits, or \"none\", "
       "not 'sha256:00'",
       nullptr},
      {{"set", "--expect", "sha256:" + std::string(64, 'A'), "a", "1"},
       "--expect needs a content hash, \"sha256:\" and 64 lowercase hex digits, or \"none\", "
       "not 'sha256:" +
           std::string(64, 'A') + "'",
       nullptr},
      {{"apply", "--state", "gone", "-"}, "--state needs present or absent, not 'gone'", nullptr},
      {{"check", "--origin"}, "--origin is an option of show, not of check", "check"},
      {{"categories", "--wait", "3"},
       "--wait is an option of set, unset, reset, apply, edit and restore, not of categories",
       "categories"},
      {{"help", "--raw"}, "--raw is an option of get, not of help", "help"},
      {{"reset"}, "reset needs the KEYs to reset, or --all to reset every setting", "reset"},
      {{"reset", "--all", "a"}, "reset takes either KEYs or --all, not both", "reset"},
      {{"unset", "--all", "a"}, "--all is an option of reset, not of unset", "unset"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = row.args;
    if (args.empty() || args.front() != "--file") {
      args.insert(args.begin(), {"-f", settings_});
    }
    SCOPED_TRACE(row.message);
    const std::string more = row.help_topic == nullptr
                                 ? kTryHelp
                                 : std::string("\nTry 'vexora-settings help ") + row.help_topic +
                                       "' for more information.\n";
    EXPECT_RESULT(Run(args), 2, "", std::string("vexora-settings: ") + row.message + more);
  }
  // Any number of seconds from 0 on is a wait, "inf" (no bound) too.
  for (const char* seconds : {"inf", "0", "2.5"}) {
    SCOPED_TRACE(seconds);
    EXPECT_RESULT(Run({"-f", settings_, "--wait", seconds, "--dry-run", "set", "a", "1"}), 0,
                  "+ \"a\": 1\n", "");
  }
  EXPECT_TRUE(dir_.Names().empty());
}

// The commands and long options that --help lists, parsed from its text.
std::vector<std::string> HelpWords(const std::string& help, bool options) {
  std::vector<std::string> words;
  const std::size_t commands = help.find("Commands:\n");
  const std::size_t options_at = help.find("Options (");
  std::size_t line = options ? options_at : commands;
  const std::size_t end = options ? help.find("\n\n", options_at) : options_at;
  while ((line = help.find('\n', line)) != std::string::npos && line < end) {
    ++line;
    const std::size_t start = help.find_first_not_of(' ', line);
    if (start == std::string::npos || start - line != 2) {
      if (options && start - line == 6 && help.compare(start, 2, "--") == 0) {
        words.push_back(help.substr(start, help.find_first_of(" \n", start) - start));
      }
      continue;
    }
    if (options) {
      const std::size_t dashes = help.find("--", start);
      if (dashes < help.find('\n', start)) {
        words.push_back(help.substr(dashes, help.find_first_of(" \n", dashes) - dashes));
      }
    } else if (help[start] != '-') {
      words.push_back(help.substr(start, help.find_first_of(" \n", start) - start));
    }
  }
  return words;
}

// The manual in docs/ names every command and option that --help names
// (names_agree_test.sh checks the manual page and the completion).
TEST_F(ToolTest, HelpAndTheManualAgree) {
  const Result help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: vexora-settings ", 0), 0u) << help.out;
  const std::vector<std::string> commands = HelpWords(help.out, false);
  const std::vector<std::string> options = HelpWords(help.out, true);
  EXPECT_EQ(commands.size(), 15u) << help.out;
  EXPECT_EQ(options.size(), 22u) << help.out;
  const std::string manual = ReadFile(std::string(VEXORA_SOURCE_DIR) + "/docs/tool.md");
  for (const std::string& command : commands) {
    EXPECT_NE(manual.find("| `" + command), std::string::npos) << command << " in docs/tool.md";
    // Its own help, the same both ways.
    const Result own = Run({command, "--help"});
    EXPECT_EQ(own.status, 0) << command;
    EXPECT_EQ(own.out.rfind("Usage: vexora-settings [OPTION]... " + command, 0), 0u) << own.out;
    if (command != "help") {
      EXPECT_EQ(Run({"help", command}).out, own.out) << command;
    }
  }
  for (const std::string& option : options) {
    EXPECT_NE(manual.find("`" + option), std::string::npos) << option << " in docs/tool.md";
  }
  for (const char* word : {"/var/packages/Vexora/etc/settings", "/proc/meminfo", ".lock",
                           "Exit status", "Examples", "JSON Pointer"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  EXPECT_RESULT(Run({"help"}), 0, help.out, "");
  EXPECT_RESULT(Run({"help", "bogus"}), 2, "",
                std::string("vexora-settings: unknown command 'bogus'") + kTryHelp);
}

TEST_F(ToolTest, VersionPrintsTheProjectVersion) {
  for (const char* option : {"--version", "-V"}) {
    EXPECT_RESULT(Run({option}), 0, std::string("vexora-settings ") + VEXORA_VERSION + "\n", "");
  }
}

// A file whose strings hold bytes that are not UTF-8 (here Latin-1, in a
// value and in a member name) is a settings file like any other: a change of
// another member succeeds and leaves those bytes as they were.
TEST_F(ToolTest, ChangesKeepStringBytesThatAreNotUtf8) {
  WriteFile(settings_, "{\n    \"caf\xE9\" : \"cr\xE8me \xFF\",\n    \"name\" : \"caf\xE9\"\n}\n");
  EXPECT_RESULT(RunOn({"set", "other", "1"}), 0, "", "");
  EXPECT_EQ(ReadFile(settings_),
            "{\n    \"caf\xE9\" : \"cr\xE8me \xFF\",\n    \"name\" : \"caf\xE9\",\n    \"other\" : "
            "1\n}\n");
  EXPECT_RESULT(RunOn({"get", "name"}), 0, "\"caf\xE9\"\n", "");
  EXPECT_RESULT(RunOn({"-q", "check"}), 0, "settings file '" + settings_ + "' is valid\n", "");
}

// --- The last good copy: PATH.prev and restore ------------------------------

// Every change keeps the file it replaces as PATH.prev; restore installs
// it again byte for byte, and the file it replaces becomes PATH.prev, so
// a second restore undoes the first. --dry-run says what it would change.
TEST_F(ToolTest, RestoreInstallsTheLastGoodCopyAndCanBeUndone) {
  const std::string prev = settings_ + ".prev";
  EXPECT_RESULT(RunOn({"restore"}), 1, "",
                "vexora-settings: there is no previous version '" + prev + "' to restore\n");
  EXPECT_RESULT(RunOn({"--dry-run", "restore"}), 1, "",
                "vexora-settings: there is no previous version '" + prev + "' to restore\n");
  EXPECT_TRUE(dir_.Names().empty()) << "a restore with nothing to restore made " << dir_.Names()[0];

  WriteFile(settings_, "{\"a\": 1,  \"b\": [1.50]}\n");  // a layout no save writes
  const std::string first = ReadFile(settings_);
  EXPECT_RESULT(RunOn({"set", "a", "2"}), 0, "", "");
  const std::string second = ReadFile(settings_);
  EXPECT_EQ(ReadFile(prev), first);

  EXPECT_RESULT(RunOn({"restore", "--dry-run"}), 0, "- \"a\": 2\n+ \"a\": 1\n", "");
  EXPECT_EQ(ReadFile(settings_), second);
  const std::string restored = "vexora-settings: restored '" + settings_ + "' from '" + prev +
                               "'; the file it replaced is now '" + prev + "'\n";
  EXPECT_RESULT(RunOn({"restore"}), 0, "", restored);
  EXPECT_EQ(ReadFile(settings_), first);
  EXPECT_EQ(ReadFile(prev), second);
  EXPECT_RESULT(RunOn({"-q", "restore", "--wait", "1"}), 0, "", "");
  EXPECT_EQ(ReadFile(settings_), second);
  EXPECT_EQ(ReadFile(prev), first);
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"settings", "settings.lock", "settings.prev"}));

  // A settings file removed since: restore puts the copy back, and keeps it.
  ASSERT_EQ(unlink(settings_.c_str()), 0);
  EXPECT_RESULT(RunOn({"restore"}), 0, "",
                "vexora-settings: restored '" + settings_ + "' from '" + prev + "'\n");
  EXPECT_EQ(ReadFile(settings_), first);
  EXPECT_EQ(ReadFile(prev), first);
  EXPECT_RESULT(RunOn({"restore"}), 0, "",
                "vexora-settings: settings file '" + settings_ + "' already holds what '" + prev +
                    "' holds: nothing to restore\n");

  // It takes the lock every writer takes, and --wait bounds the wait.
  WriteFile(prev, second);
  const int lock = open((settings_ + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  const Result waited = RunOn({"restore", "--wait", "0.2"});
  close(lock);
  EXPECT_EQ(waited.status, 4);
  EXPECT_EQ(
      waited.err.rfind(
          "vexora-settings: gave up waiting 0.2 s for the lock on '" + settings_ + ".lock'", 0),
      0u)
      << waited.err;
  EXPECT_EQ(ReadFile(settings_), first);
}

// What restore refuses, by the rules of edit, and says why before it takes
// the lock: a copy that does not load or gives a known setting another
// kind (exit status 2), one that cannot be read (3). The settings file and
// its copy stay as they were.
TEST_F(ToolTest, RestoreRefusesACopyThatWouldNotLoad) {
  const std::string prev = settings_ + ".prev";
  const std::string current = "{\"a\": 1}";
  struct Row {
    const char* copy;  // PATH.prev's text; null for a directory there
    int status;
    std::string err;
  };
  const Row rows[] = {
      {"{\"a\": 1,}", 2,
       "vexora-settings: the previous version '" + prev +
           "' does not load, so it is not restored: not valid JSON: string key expected at line "
           "1, column 9:\n  {\"a\": 1,}\n          ^\nhint: a comma may not follow the last "
           "member or element; remove it\n"},
      {"[1]", 2,
       "vexora-settings: the previous version '" + prev +
           "' does not load, so it is not restored: the document is not a JSON object\n"},
      {"{\"enable_keyword_filter\": 1}", 2,
       "vexora-settings: the previous version '" + prev +
           "' is not restored: 'enable_keyword_filter' takes a boolean (true or false), not a "
           "number (--force restores it all the same)\n"},
      {nullptr, 3,
       "vexora-settings: cannot read the previous version '" + prev +
           "': cannot read: " + std::strerror(EISDIR) + "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.copy != nullptr ? row.copy : "a directory");
    WriteFile(settings_, current);
    if (row.copy != nullptr) {
      WriteFile(prev, row.copy);
    } else {
      ASSERT_EQ(mkdir(prev.c_str(), 0755), 0);
    }
    EXPECT_RESULT(RunOn({"restore"}), row.status, "", row.err);
    EXPECT_RESULT(RunOn({"--dry-run", "restore"}), row.status, "", row.err);
    EXPECT_EQ(ReadFile(settings_), current);
    if (row.copy != nullptr) {
      EXPECT_EQ(ReadFile(prev), row.copy);
      ASSERT_EQ(unlink(prev.c_str()), 0);
    } else {
      ASSERT_EQ(rmdir(prev.c_str()), 0);
    }
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"settings"});
  }
}

// check names the last good copy when the file does not load, and says
// whether restore would take it (without one it adds nothing); restore then
// mends the file, keeping the broken one as PATH.unloaded, so that the last
// good copy stays, and check names that. Neither check nor any reading
// command writes.
TEST_F(ToolTest, CheckNamesTheLastGoodCopyOfAFileThatDoesNotLoad) {
  const std::string prev = settings_ + ".prev";
  const std::string broken = "{\"a\": 1,}";
  const std::string failure =
      "vexora-settings: cannot read settings file '" + settings_ +
      "': not valid JSON: string key expected at line 1, column 9:\n  {\"a\": 1,}\n"
      "          ^\nhint: a comma may not follow the last member or element; remove it\n";
  const std::string restore = "'vexora-settings --file " + settings_ + " restore'";
  struct Row {
    const char* copy;  // PATH.prev's text, or null for none
    std::string note;
  };
  const Row rows[] = {
      {nullptr, ""},
      {"{\"a\": 2,}", "the previous version '" + prev +
                          "' cannot be restored either: it does not load: not valid JSON: string "
                          "key expected at offset 8"},
      {"{\"enable_keyword_filter\": \"no\"}",
       "the previous version '" + prev +
           "' cannot be restored either: 'enable_keyword_filter' takes a boolean (true or false), "
           "not a string"},
      {"{\"a\": 2}", "the last good copy '" + prev + "' loads; " + restore + " installs it"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    WriteFile(settings_, broken);
    if (row.copy != nullptr) WriteFile(prev, row.copy);
    const std::vector<std::string> names = dir_.Names();
    const std::string err =
        failure + (row.note.empty() ? "" : "vexora-settings: " + row.note + "\n");
    EXPECT_RESULT(RunOn({"check"}), 3, "", err);
    EXPECT_RESULT(RunOn({"-q", "check"}), 3, "", err);
    EXPECT_EQ(RunOn({"show"}).status, 3);
    EXPECT_EQ(dir_.Names(), names) << "a reading command wrote";
    EXPECT_EQ(ReadFile(settings_), broken);
  }
  const std::string unloaded = settings_ + ".unloaded";
  EXPECT_RESULT(RunOn({"restore"}), 0, "",
                "vexora-settings: restored '" + settings_ + "' from '" + prev +
                    "'; the file it replaced is now '" + unloaded + "'\n");
  EXPECT_EQ(ReadFile(settings_), "{\"a\": 2}");
  EXPECT_EQ(ReadFile(prev), "{\"a\": 2}");
  EXPECT_EQ(ReadFile(unloaded), broken);
  EXPECT_RESULT(RunOn({"-q", "check"}), 0, "settings file '" + settings_ + "' is valid\n", "");
  EXPECT_RESULT(RunOn({"check"}), 0, "settings file '" + settings_ + "' is valid\n",
                "vexora-settings: note: '" + unloaded +
                    "' keeps the text of a settings file that did not load and was replaced; to "
                    "repair that text, copy it over the settings file and run 'vexora-settings "
                    "--file " +
                    settings_ +
                    " edit', then remove it\nvexora-settings: note: 'a' is not a setting the "
                    "service knows\n");
}

// Every bound holds for the text installed, not for another rendering of
// the document: indentation the file's own layout would copy to each new
// line never makes a file larger than the reader takes (the text falls
// back to the library's layout), and a file in a layout smaller than the
// library's takes changes up to the size limit of its own text.
TEST_F(ToolTest, EveryBoundIsCheckedOnTheTextInstalled) {
  std::string sixty = "{";
  for (int i = 0; i < 60; ++i) sixty += (i ? ", \"m" : "\"m") + std::to_string(i) + "\": 1";
  sixty += "}";
  // Two blanks a level, some 16.5 MB: the library's layout (four blanks a
  // level, " : ") would pass 16 MiB.
  std::string two_blanks = "{\n";
  for (int i = 0; two_blanks.size() < 16500000; ++i) {
    two_blanks += "  \"member_" + std::to_string(i) + "\": {\n    \"x\": 1\n  },\n";
  }
  two_blanks += "  \"last\": 1\n}\n";
  struct Row {
    const char* what;
    std::string file;
    std::vector<std::string> args;
    std::string input;
    const char* pointer;  // a member the change made, and its value
    int value;
  };
  const Row rows[] = {
      {"4 MiB of blanks between two members, apply of 60 members",
       "{\"a\": 1," + std::string(4 << 20, ' ') + "\"b\": 2}",
       {"apply", "-"},
       sixty,
       "/m59",
       1},
      {"an 8 MiB indentation, set of a multi-line object",
       "{\n" + std::string(8 << 20, ' ') + "\"a\": 1\n}",
       {"set", "b", R"({"x":1,"y":2,"z":3,"w":4})"},
       "",
       "/b/w",
       4},
      {"16.5 MB indented with two blanks, set of one member",
       two_blanks,
       {"set", "last", "2"},
       "",
       "/last",
       2},
      {"15 MiB of blanks after the last member, apply of a 2 MiB string",
       "{\"a\": 1, \"b\": 2" + std::string(15 << 20, ' ') + "}",
       {"apply", "-"},
       "{\"c\": \"" + std::string(2 << 20, 'x') + "\", \"d\": 1}",
       "/d",
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WriteFile(settings_, row.file);
    EXPECT_RESULT(RunOn(row.args, SmallMemory(), row.input), 0, "", "");
    struct stat st {};
    ASSERT_EQ(stat(settings_.c_str(), &st), 0);
    EXPECT_LE(static_cast<std::uint64_t>(st.st_size), kMaxJsonFileSize);
    EXPECT_EQ(RunOn({"check"}).status, 0) << "the file no longer loads";
    EXPECT_RESULT(RunOn({"get", row.pointer}), 0, std::to_string(row.value) + "\n", "");
  }
}

// The last good copy is read only as a regular file of its own: a link
// there (which whoever may write the directory can make, to a file only
// root may read) is refused by restore and by check, and nothing of the
// file it names is installed or printed.
TEST_F(ToolTest, TheLastGoodCopyIsNeverReadThroughALink) {
  const std::string secret = dir_.File("secret");
  WriteFile(secret, "{\"token\": \"hunter2\"}");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const std::string prev = settings_ + ".prev";
  ASSERT_EQ(symlink(secret.c_str(), prev.c_str()), 0);
  const std::string refused = "vexora-settings: cannot read the previous version '" + prev +
                              "': cannot open: " + std::strerror(ELOOP) + "\n";
  WriteFile(settings_, "{\"a\": 1}");
  EXPECT_RESULT(RunOn({"restore"}), 3, "", refused);
  EXPECT_RESULT(RunOn({"--dry-run", "restore"}), 3, "", refused);
  EXPECT_EQ(ReadFile(settings_), "{\"a\": 1}");
  WriteFile(settings_, "{\"a\": 1,");
  const Result check = RunOn({"check"});
  EXPECT_EQ(check.status, 3);
  EXPECT_EQ(check.err.find("hunter2"), std::string::npos) << check.err;
  EXPECT_NE(check.err.find("cannot be restored either: cannot open: " +
                           std::string(std::strerror(ELOOP))),
            std::string::npos)
      << check.err;
  EXPECT_EQ(ReadFile(settings_), "{\"a\": 1,");
}

// Without a file to replace, the restored text takes the last good copy's
// own rights, never wider: a copy only its owner may read comes back so.
TEST_F(ToolTest, RestoreWithoutAFileTakesTheRightsOfTheCopy) {
  const std::string prev = settings_ + ".prev";
  for (const mode_t mode : {0600, 0640, 0644}) {
    SCOPED_TRACE(mode);
    unlink(settings_.c_str());
    WriteFile(prev, "{\"token\": \"t\"}");
    ASSERT_EQ(chmod(prev.c_str(), mode), 0);
    EXPECT_EQ(RunOn({"-q", "restore"}).status, 0);
    struct stat st {};
    ASSERT_EQ(stat(settings_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(ReadFile(settings_), "{\"token\": \"t\"}");
  }
}

// A directory where the last good copy goes: the change is made all the
// same, and a note says that no copy was kept and why.
TEST_F(ToolTest, AChangeWithADirectoryAtPrevIsMadeAndSaysNoCopyWasKept) {
  const std::string prev = settings_ + ".prev";
  WriteFile(settings_, "{\"a\": 1}");
  ASSERT_EQ(mkdir(prev.c_str(), 0755), 0);
  EXPECT_RESULT(RunOn({"set", "a", "2"}), 0, "",
                "vexora-settings: note: no copy of the replaced file was kept: " + prev +
                    " is a directory\n");
  EXPECT_EQ(ReadFile(settings_), "{\"a\": 2}");
}

// With a name held twice, "the last one wins"; a change of another member
// touches no byte of either, so that it changes nothing but itself.
TEST_F(ToolTest, AChangeBesideANameHeldTwiceLeavesBothAsTheyAre) {
  WriteFile(settings_, "{\"a\":1,\"a\":null}");
  EXPECT_RESULT(RunOn({"set", "b", "2"}), 0, "", "");
  EXPECT_EQ(ReadFile(settings_), "{\"a\":1,\"a\":null,\"b\":2}");
}

// restore undoes reset --all, also where the last good copy gives a known
// setting another kind: refused with the hint, installed with --force.
TEST_F(ToolTest, RestoreWithForceUndoesAResetAll) {
  const std::string text = "{\"enable_keyword_filter\": 1, \"a\": 2}";
  WriteFile(settings_, text);
  EXPECT_EQ(RunOn({"reset", "--all"}).status, 0);
  EXPECT_RESULT(RunOn({"restore"}), 2, "",
                "vexora-settings: the previous version '" + settings_ +
                    ".prev' is not restored: 'enable_keyword_filter' takes a boolean (true or "
                    "false), not a number (--force restores it all the same)\n");
  EXPECT_EQ(RunOn({"-q", "restore", "--force"}).status, 0);
  EXPECT_EQ(ReadFile(settings_), text);
}

}  // namespace
}  // namespace vexora
