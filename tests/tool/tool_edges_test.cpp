// vexora-settings at the edges that a sweep of one-line changes found
// unchecked: the exact words of a failure, the exit status of each outcome,
// and the tool's own parts where a value's spelling and its meaning differ.
// Each case runs the built tool on a settings file in a fresh temporary
// directory, or calls the part directly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "command_result.h"
#include "edits/json_patch.h"
#include "edits/number_spelling.h"
#include "parsed_json.h"
#include "subprocess.h"
#include "temp_dir.h"

namespace vexora {
namespace {

using test::ParsedJson;
using test::ReadFile;
using test::WriteFile;

using Result = test::CommandResult;

class ToolEdges : public ::testing::Test {
 protected:
  // The tool on this test's settings file with `args` and `input` on
  // standard input.
  // `stdin_path`, when given, is opened as standard input instead.
  Result Run(const std::vector<std::string>& args, const std::string& input = "",
             const std::string& stdin_path = "") {
    WriteFile(in_, input);
    std::vector<std::string> argv{VEXORA_TOOL_PATH, "--file", settings_, "--meminfo", meminfo_};
    argv.insert(argv.end(), args.begin(), args.end());
    test::Subprocess child = test::Subprocess::Exec(argv, [&] {
      const int in = open(stdin_path.empty() ? in_.c_str() : stdin_path.c_str(), O_RDONLY);
      const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      return in >= 0 && err >= 0 && dup2(in, 0) >= 0 && dup2(err, 2) >= 0;
    });
    const test::SubprocessResult result = child.Wait(60);
    EXPECT_FALSE(result.timed_out) << "the tool did not finish within 60 s";
    return {result.status, result.out, ReadFile(err_)};
  }

  void Prepare(const std::string& text) { WriteFile(settings_, text); }
  std::string Settings() const { return ReadFile(settings_); }

  test::TempDir dir_;
  test::TempDir io_;
  const std::string settings_ = dir_.File("settings");
  const std::string meminfo_ = test::DataPath("meminfo/sample-1.txt");
  const std::string in_ = io_.File("in");
  const std::string err_ = io_.File("err");
};

TEST_F(ToolEdges, AnIndexBeyondTheArrayCountsItsElements) {
  Prepare(R"({"none": [], "one": [true], "two": [1, 2]})");
  EXPECT_RESULT(Run({"get", "/none/0", "/one/1", "/two/2", "/two/0"}), 1, "\n\n\n1\n",
                "vexora-settings: no member '/none/0' (index 0 is beyond the end of the array "
                "'/none', which has 0 elements)\n"
                "vexora-settings: no member '/one/1' (index 1 is beyond the end of the array "
                "'/one', which has 1 element)\n"
                "vexora-settings: no member '/two/2' (index 2 is beyond the end of the array "
                "'/two', which has 2 elements)\n");
}

// A VALUE that is a negative number, in every spelling JSON has for one,
// is the VALUE and not an option.
TEST_F(ToolEdges, EveryNegativeNumberIsAValueNotAnOption) {
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"-1", "-1"},           {"-0", "0"},          {"-1.5", "-1.5"},
      {"-1e-5", "-1e-05"},    {"-1E-5", "-1e-05"},  {"-2.5e+3", "-2500.0"},
      {"-2.5E+3", "-2500.0"}, {"-25e2", "-2500.0"}, {"-0.5e-1", "-0.05"},
  };
  for (const auto& [spelled, written] : rows) {
    Prepare("{}");
    SCOPED_TRACE(spelled);
    EXPECT_RESULT(Run({"set", "n", spelled}), 0, "", "");
    EXPECT_RESULT(Run({"get", "n"}), 0, std::string(written) + "\n", "");
  }
}

// --help wins over --version in whichever order they come.
TEST_F(ToolEdges, HelpWinsOverVersionInEitherOrder) {
  const Result help = Run({"--help"});
  ASSERT_EQ(help.status, 0);
  ASSERT_EQ(help.out.rfind("Usage: vexora-settings ", 0), 0u) << help.out;
  EXPECT_RESULT(Run({"--help", "--version"}), 0, help.out, "");
  EXPECT_RESULT(Run({"--version", "--help"}), 0, help.out, "");
  EXPECT_RESULT(Run({"-V", "-h"}), 0, help.out, "");
  EXPECT_RESULT(Run({"-h", "-V"}), 0, help.out, "");
}

// A change set that cannot be read from standard input is a failure of its
// own, named as such, not an empty change set nor a syntax error.
TEST_F(ToolEdges, AnUnreadableStandardInputIsNamedAndChangesNothing) {
  Prepare("{\"a\": 1}\n");
  EXPECT_RESULT(Run({"apply", "-"}, "", io_.path()), 2, "",
                "vexora-settings: cannot read the change set from standard input: Is a "
                "directory\n");
  EXPECT_EQ(Settings(), "{\"a\": 1}\n");
}

// With --state present a member is made to hold its value, null too: a
// known setting made null would no longer be a boolean, and is refused as
// any other kind is. A plain merge takes null as the deletion it is.
TEST_F(ToolEdges, PresentRefusesAKnownSettingMadeNull) {
  WriteFile(io_.File("change"), "{\"enable_keyword_filter\": null}");
  Prepare("{\"enable_keyword_filter\": false}\n");
  EXPECT_RESULT(Run({"apply", "--state", "present", io_.File("change")}), 2, "",
                "vexora-settings: 'enable_keyword_filter' takes a boolean (true or false), not "
                "null\n");
  EXPECT_EQ(Settings(), "{\"enable_keyword_filter\": false}\n");
  EXPECT_RESULT(Run({"apply", io_.File("change")}), 0, "", "");
  EXPECT_EQ(Settings(), "{}\n");
  // Refused as set refuses it, also where the file holds null already.
  Prepare("{\"enable_keyword_filter\": null}\n");
  EXPECT_RESULT(Run({"apply", "--state", "present", io_.File("change")}), 2, "",
                "vexora-settings: 'enable_keyword_filter' takes a boolean (true or false), not "
                "null\n");
  EXPECT_EQ(Settings(), "{\"enable_keyword_filter\": null}\n");
}

// A change set whose indented text would pass the size limit is refused
// as the change set it is, before the file is locked, and the file stays.
TEST_F(ToolEdges, AChangeSetTooLargeToStoreIsRefusedAsSuch) {
  // Compact, about 5 MB; indented eight levels deep, over 16 MiB.
  std::string change = "{\"a\":{\"b\":{\"c\":{\"d\":{\"e\":{\"f\":{\"g\":{\"h\":[";
  for (int i = 0; i < 400000; ++i) change += i == 0 ? "\"xxxxxxxxxx\"" : ",\"xxxxxxxxxx\"";
  change += "]}}}}}}}}";
  WriteFile(io_.File("change"), change);
  Prepare("{}\n");
  EXPECT_RESULT(Run({"apply", io_.File("change")}), 2, "",
                "vexora-settings: the change set cannot be stored: its text would be larger "
                "than 16 MiB\n");
  EXPECT_EQ(Settings(), "{}\n");
}

// --state present leaves a member that already holds the value as it is
// spelled (1.0 holds 1): nothing to change, and the file's bytes stay.
TEST_F(ToolEdges, PresentKeepsTheSpellingOfAValueThatHolds) {
  const std::string text = "{\"n\": 1.0, \"o\": {\"m\": 10, \"k\": -0.0}}\n";
  Prepare(text);
  WriteFile(io_.File("change"), R"({"n": 1, "o": {"m": 1e1, "k": 0}})");
  EXPECT_RESULT(Run({"apply", "--state", "present", "--exit-code", io_.File("change")}), 7, "", "");
  EXPECT_EQ(Settings(), text);
  // Also where another member changes and the whole file is written anew.
  Prepare("{\"n\": 1.0, \"x\": 1}\n");
  WriteFile(io_.File("change"), R"({"n": 1, "x": 2})");
  EXPECT_RESULT(Run({"apply", "--state", "present", "--normalize", io_.File("change")}), 0, "", "");
  EXPECT_EQ(Settings(), "{\n    \"n\" : 1.0,\n    \"x\" : 2\n}\n");
}

// A file whose presence cannot be checked has no content hash to expect:
// neither a file's nor the "none" of a missing file, which --expect would
// take as a promise that there is no file.
TEST_F(ToolEdges, AFileThatCannotBeCheckedHasNoHash) {
  WriteFile(dir_.File("plain"), "a file where a directory should be\n");
  const std::string inside = dir_.File("plain") + "/settings";
  test::Subprocess child = test::Subprocess::Exec(
      {VEXORA_TOOL_PATH, "--file", inside, "--meminfo", meminfo_, "show", "--format", "json",
       "--defaults-ok"},
      [&] {
        const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        return err >= 0 && dup2(err, 2) >= 0;
      });
  const test::SubprocessResult result = child.Wait(60);
  EXPECT_EQ(result.status, 0) << ReadFile(err_);
  const Json::Value report = ParsedJson(result.out);
  EXPECT_TRUE(report.isMember("hash")) << result.out;
  EXPECT_TRUE(report["hash"].isNull()) << result.out;
  EXPECT_EQ(report["settings"]["enable_keyword_filter"], true) << result.out;
}

// A patch names the members whose values differ as JSON values: a number
// respelled (1 and 1.0, 10 and 1e1) is no change, beside a change or not.
TEST(ToolParts, APatchLeavesOutNumbersThatOnlyChangedTheirSpelling) {
  const Json::Value before = ParsedJson(R"({"a": 1, "b": 1, "c": {"d": 10, "e": -0}})");
  const Json::Value after = ParsedJson(R"({"a": 1.0, "b": 2, "c": {"d": 1e1, "e": 0}})");
  EXPECT_EQ(tool::JsonPatch(before, after),
            ParsedJson(R"([{"op": "replace", "path": "/b", "value": 2}])"));
  EXPECT_EQ(tool::JsonPatch(after, before),
            ParsedJson(R"([{"op": "replace", "path": "/b", "value": 1}])"));
}

// Every way JSON lets a number be spelled (signed exponents, capital E,
// zeros before and after the digits) is taken for the value it spells:
// none of these changes when a save rewrites it.
TEST(ToolParts, ASpellingOfTheSameValueIsNoInexactNumber) {
  for (const char* number :
       {"1.5e+2", "1.5E+2", "15e-1", "150e-2", "1500E-3", "0.015e+2", "0.0e+5", "0e-7", "2.50e+0",
        "-1.5e+2", "100.000", "0.5", "1E+2", "123456789e-3", "1e+22", "-2.5E-3"}) {
    const std::vector<tool::InexactNumber> found =
        tool::InexactNumbers(std::string("{\"n\": ") + number + "}");
    EXPECT_TRUE(found.empty()) << number << " reported as " << found[0].written;
  }
}

}  // namespace
}  // namespace vexora
