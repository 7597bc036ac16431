// The strict reader against the JSONTestSuite corpus: every y_ file parses,
// every n_ file is refused, and every file, i_ included, returns without a
// crash. Through the store, a document loads only when its top level is an
// object.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "vexora/error.h"
#include "vexora/json_io.h"
#include "vexora/settings.h"

namespace vexora {
namespace {

using test::DataPath;
using test::ReadFile;

std::vector<std::string> CorpusFiles(const std::string& prefix) {
  std::vector<std::string> names;
  const std::string dir = DataPath("JSONTestSuite");
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name.compare(0, prefix.size(), prefix) == 0 && name.size() > 5 &&
          name.compare(name.size() - 5, 5, ".json") == 0) {
        names.push_back(name);
      }
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string CorpusPath(const std::string& name) { return DataPath("JSONTestSuite/" + name); }

TEST(JsonConformance, AcceptsEveryMustParseFile) {
  const std::vector<std::string> files = CorpusFiles("y_");
  ASSERT_GT(files.size(), 90u);
  for (const std::string& name : files) {
    Json::Value value;
    std::string error;
    EXPECT_TRUE(ReadJsonFile(CorpusPath(name), value, &error)) << name << ": " << error;
  }
}

TEST(JsonConformance, RefusesEveryMustFailFile) {
  const std::vector<std::string> files = CorpusFiles("n_");
  ASSERT_GT(files.size(), 180u);
  for (const std::string& name : files) {
    Json::Value value("untouched");
    EXPECT_FALSE(ReadJsonFile(CorpusPath(name), value)) << name;
    EXPECT_EQ(value, Json::Value("untouched")) << name << ": a refused read changed its output";
  }
}

// Implementation-defined files: the reader only has to survive them. The
// decisions are fixed here so that a change of behaviour is noticed. Numbers
// parse when a double can hold them (too small ones become 0, too large
// integers become doubles); numbers beyond the double range are refused, as
// the writer refuses infinities, so that what is read can always be written
// and read again. Invalid UTF-8, unpaired surrogates, a byte order mark,
// UTF-16 and nesting deeper than kMaxJsonDepth are refused.
TEST(JsonConformance, ImplementationDefinedFilesHaveFixedOutcomes) {
  const std::set<std::string> out_of_double_range = {
      "i_number_huge_exp.json", "i_number_neg_int_huge_exp.json",
      "i_number_pos_double_huge_exp.json", "i_number_real_neg_overflow.json",
      "i_number_real_pos_overflow.json"};
  const std::vector<std::string> files = CorpusFiles("i_");
  ASSERT_GT(files.size(), 30u);
  for (const std::string& name : files) {
    Json::Value value;
    const bool accepted = ReadJsonFile(CorpusPath(name), value);
    const bool expected =
        name.compare(0, 9, "i_number_") == 0 && out_of_double_range.count(name) == 0;
    EXPECT_EQ(accepted, expected) << name;
  }
}

// A value read, written and read again is the same value, and strings keep
// their bytes: what a save writes, the next load reads back unchanged.
TEST(JsonConformance, WrittenTextReadsBackToTheSameValue) {
  for (const std::string& name : CorpusFiles("y_")) {
    Json::Value first;
    ASSERT_TRUE(ReadJsonFile(CorpusPath(name), first)) << name;
    Json::Value compact;
    Json::Value styled;
    ASSERT_TRUE(ParseJson(JsonToString(first), compact)) << name << ": " << JsonToString(first);
    ASSERT_TRUE(ParseJson(JsonToStyledString(first), styled)) << name;
    EXPECT_EQ(compact, first) << name;
    EXPECT_EQ(styled, first) << name;
  }
}

class StoreConformance : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_F(StoreConformance, LoadsExactlyTheObjectDocuments) {
  const std::string path = dir_.File("settings");
  const std::string meminfo = DataPath("meminfo/sample-3.txt");
  int loaded = 0;
  int refused = 0;
  for (const char* prefix : {"y_", "n_", "i_"}) {
    for (const std::string& name : CorpusFiles(prefix)) {
      const std::string text = ReadFile(CorpusPath(name));
      test::WriteFile(path, text);
      Json::Value parsed;
      const bool is_object = ParseJson(text, parsed) && parsed.isObject();
      try {
        settings::Settings store(path, meminfo);
        EXPECT_TRUE(is_object) << name << " loaded but is not an object document";
        EXPECT_TRUE(store.GetData().isMember("enable_keyword_filter")) << name;
        ++loaded;
      } catch (const Error& e) {
        EXPECT_FALSE(is_object) << name << " is an object but was refused";
        EXPECT_EQ(e.code(), Error::LOAD_SETTINGS_ERROR) << name;
        ++refused;
      }
    }
  }
  EXPECT_GT(loaded, 10);
  EXPECT_GT(refused, 200);
}

}  // namespace
}  // namespace vexora
