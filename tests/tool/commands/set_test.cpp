// set: the value stored, the values refused, and the hints toward the value
// and KEY meant. Each case forks and execs the built tool (tool_fixture.h).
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
#include "tool_fixture.h"
#include "vexora/common.h"
#include "vexora/json_io.h"
#include "vexora/settings.h"

namespace vexora {
namespace tool_test {
namespace {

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

TEST_F(ToolTest, NumbersAreWrittenInTheirShortestForm) {
  EXPECT_RESULT(RunOn({"set", "ratio", "0.1"}), 0, "", "");
  EXPECT_RESULT(RunOn({"set", "count", "100000"}), 0, "", "");
  // A new member goes after the members the file has.
  EXPECT_EQ(ReadFile(settings_), "{\n    \"ratio\" : 0.1,\n    \"count\" : 100000\n}\n");
  EXPECT_RESULT(RunOn({"get", "ratio"}), 0, "0.1\n", "");
}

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

}  // namespace
}  // namespace tool_test
}  // namespace vexora
