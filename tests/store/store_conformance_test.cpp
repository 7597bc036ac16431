// The JSONTestSuite corpus through the store: a document loads only when
// its top level is an object.
#include <gtest/gtest.h>

#include <string>

#include "json_corpus.h"
#include "temp_dir.h"
#include "vexora/error.h"
#include "vexora/json_io.h"
#include "vexora/settings.h"

namespace vexora {
namespace {

using test::CorpusFiles;
using test::CorpusPath;
using test::DataPath;
using test::ReadFile;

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
