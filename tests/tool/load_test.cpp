// The tool's one load of the settings file against the store's: the
// effective document is the one a Settings on the same file holds, for
// every kind of file, and a file that does not load is refused with the
// reason the store's LoadError gives; and the command check names for
// such a file.
#include "edits/load.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "cli/diagnostics.h"
#include "edits/previous_version.h"
#include "temp_dir.h"
#include "vexora/error.h"
#include "vexora/json_text.h"
#include "vexora/settings.h"

namespace vexora {
namespace tool {
namespace {

// check's hint for a file that does not load names the command that
// restores that file: the bare command for the service's own file.
TEST(RestoreCommand, NamesTheFileOnlyWhenItIsNotTheServices) {
  GlobalOptions options;
  options.file = settings::kSettingsPath;
  EXPECT_EQ(RestoreCommand(options), "'vexora-settings restore'");
  options.file = "/srv/settings";
  EXPECT_EQ(RestoreCommand(options), "'vexora-settings --file /srv/settings restore'");
}

TEST(LoadSettings, GivesWhatTheStoresLoadGives) {
  test::TempDir dir;
  test::WriteFile(dir.File("plain"), "{}");
  ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0755), 0);
  struct Row {
    const char* name;
    std::string path;
    const char* contents;  // null: none is written
    bool loads;
    bool exists;
    bool presence_checked;
  };
  const Row rows[] = {
      {"no file", dir.File("absent"), nullptr, true, false, true},
      {"a path under a plain file", dir.File("plain/settings"), nullptr, true, false, false},
      {"empty object", dir.File("empty"), "{}", true, true, true},
      {"every known setting", dir.File("all"),
       R"({"enable_keyword_filter": false, "enable_preload_indices": 1,
           "enable_cppjieba_dict": null})",
       true, true, true},
      {"some, one of another kind", dir.File("some"),
       R"({"enable_preload_indices": "custom", "x": [1, {"y": 2}]})", true, true, true},
      {"not valid JSON", dir.File("broken"), "{\n  \"a\": 1,\n}\n", false, true, true},
      {"not an object", dir.File("array"), "[1]", false, true, true},
      {"a directory", dir.File("folder"), nullptr, false, true, true},
  };
  for (const char* meminfo : {"meminfo/sample-1.txt", "meminfo/sample-6.txt"}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + " / " + meminfo);
      if (row.contents != nullptr) test::WriteFile(row.path, row.contents);
      ReadOptions options;
      options.file = row.path;
      options.meminfo = test::DataPath(meminfo);
      options.meminfo_given = true;
      options.defaults_ok = true;  // as the store's load, which runs on them
      try {
        const settings::Settings store(row.path, options.meminfo);
        const LoadedSettings loaded = LoadSettings(options, kLoadText);
        EXPECT_TRUE(row.loads);
        EXPECT_EQ(loaded.effective, store.GetData());
        EXPECT_EQ(loaded.exists, row.exists);
        EXPECT_EQ(loaded.presence_error == 0, row.presence_checked);
        EXPECT_EQ(loaded.text, row.exists ? row.contents : "");
        EXPECT_EQ(loaded.file,
                  row.exists ? FileDocument(row.path) : Json::Value(Json::objectValue));
        // The effective document alone, without the file's copy.
        LoadedSettings only;
        JsonFileFailure failure;
        EXPECT_TRUE(LoadSettingsInto(options, kLoadEffectiveOnly, only, failure));
        EXPECT_EQ(only.effective, store.GetData());
        EXPECT_EQ(only.file, Json::Value(Json::objectValue));
      } catch (const settings::LoadError& error) {
        EXPECT_FALSE(row.loads);
        try {
          LoadSettings(options);
          ADD_FAILURE() << "the tool loads what the store does not";
        } catch (const Failure& failure) {
          EXPECT_EQ(failure.status, kExitCannotRead);
          EXPECT_EQ(failure.message, "cannot read settings file '" + row.path +
                                         "': " + DescribeLoadFailure(error.failure()));
        }
        // Without the throw: the same reason, also on one line, and what
        // was to receive the load as it was.
        LoadedSettings kept;
        kept.effective = 7;
        JsonFileFailure failure;
        EXPECT_FALSE(LoadSettingsInto(options, 0, kept, failure));
        EXPECT_EQ(kept.effective, Json::Value(7));
        EXPECT_EQ(DescribeLoadFailure(failure), DescribeLoadFailure(error.failure()));
        const std::string line = DescribeLoadFailureOnOneLine(failure);
        EXPECT_EQ(line, DescribeLoadFailure(failure).substr(0, line.size()));
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      }
    }
  }
}

// The store's completion, which the tool's load shares: the defaults are
// wanted only while a known setting is missing, and add only what is
// missing, a member of any kind that the file holds staying as it is.
TEST(LoadSettings, TheStoresCompletionAddsOnlyWhatIsMissing) {
  using settings::Settings;
  Json::Value defaults(Json::objectValue);
  defaults["enable_keyword_filter"] = true;
  defaults["enable_preload_indices"] = false;
  defaults["enable_cppjieba_dict"] = false;
  struct Row {
    const char* file;
    bool holds_every_one;
    const char* completed;
    const char* added;
  };
  const Row rows[] = {
      {"{}", false,
       R"({"enable_cppjieba_dict":false,"enable_keyword_filter":true,"enable_preload_indices":false})",
       R"({"enable_cppjieba_dict":false,"enable_keyword_filter":true,"enable_preload_indices":false})"},
      {R"({"enable_keyword_filter":"no","x":1})", false,
       R"({"enable_cppjieba_dict":false,"enable_keyword_filter":"no","enable_preload_indices":false,"x":1})",
       R"({"enable_cppjieba_dict":false,"enable_preload_indices":false})"},
      {R"({"enable_keyword_filter":null,"enable_preload_indices":true,"enable_cppjieba_dict":1})",
       true,
       R"({"enable_cppjieba_dict":1,"enable_keyword_filter":null,"enable_preload_indices":true})",
       "{}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    Json::Value document;
    ASSERT_TRUE(ParseJson(row.file, document, nullptr));
    EXPECT_EQ(Settings::HoldsEveryKnownSetting(document), row.holds_every_one);
    const Json::Value added = Settings::AddMissingDefaults(document, defaults);
    EXPECT_EQ(JsonToString(document), row.completed);
    EXPECT_EQ(JsonToString(added), row.added);
  }
}

}  // namespace
}  // namespace tool
}  // namespace vexora
