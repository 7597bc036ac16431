// What every command shares: the command line, usage errors, help, standard
// descriptors, output failures and a file that does not load. Each case forks
// and execs the built tool (tool_fixture.h).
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

// A command's own options stand before its word as after it: the word is
// found knowing which options of any command take an argument, so that an
// argument which names a command stays the argument. After "--" no word is
// an option, not even one of the command's own.
TEST_F(ToolTest, ACommandsOptionsMayStandBeforeItsWordAndDashDashEndsThem) {
  WriteFile(settings_, "{\"text\": \"t\"}");
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const Row rows[] = {
      {{"--default", "set", "get", "absent"}, 0, "set\n", ""},
      {{"--raw", "--default", "apply", "get", "text", "absent"}, 0, "t\napply\n", ""},
      {{"--dry-run", "--string", "set", "k", "v"}, 0, "+ \"k\": \"v\"\n", ""},
      {{"get", "--", "--raw"}, 1, "\n", "vexora-settings: no member '--raw'\n"},
      {{"--dry-run", "set", "--", "--string", "1"}, 0, "+ \"--string\": 1\n", ""},
      {{"--dry-run", "unset", "--", "--all", "text"},
       1,
       "- \"text\": \"t\"\n",
       "vexora-settings: the file has no member '--all'\n"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"-f", settings_};
    args.insert(args.end(), row.args.begin(), row.args.end());
    SCOPED_TRACE(row.args[0] + " " + row.args[1]);
    EXPECT_RESULT(Run(args), row.status, row.out, row.err);
  }
  EXPECT_EQ(ReadFile(settings_), "{\"text\": \"t\"}");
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

}  // namespace
}  // namespace tool_test
}  // namespace vexora
