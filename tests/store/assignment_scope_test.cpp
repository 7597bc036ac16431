// A store's assignment is its change until the save that writes it (or a
// reload that drops it): in a later save it no longer overrides what
// another writer put in the file meanwhile.
#include <gtest/gtest.h>
#include <json/value.h>

#include <string>

#include "temp_dir.h"
#include "vexora/json_io.h"
#include "vexora/settings.h"

namespace vexora {
namespace {

Json::Value Member(const char* name, int value) {
  Json::Value change(Json::objectValue);
  change[name] = value;
  return change;
}

// Another writer's whole-file change: `name` set to `value`.
void OtherWriterSets(const std::string& path, const char* name, int value) {
  Json::Value file;
  ASSERT_TRUE(ReadJsonFile(path, file));
  file[name] = value;
  ASSERT_TRUE(WriteJsonFile(path, file));
}

TEST(AssignmentScope, AnAssignmentSavedOnceNoLongerOverridesAnotherWriter) {
  test::TempDir dir;
  const std::string path = dir.File("settings");
  const std::string meminfo = test::DataPath("meminfo/sample-1.txt");
  for (const bool reload : {false, true}) {
    SCOPED_TRACE(reload ? "reloaded before" : "saved before");
    test::WriteFile(path, "{}\n");
    settings::Settings store(path, meminfo);
    store.SetData(Member("x", 1));
    if (reload) {
      store.Reload();  // the assignment is dropped with the document
    } else {
      ASSERT_TRUE(store.Save());
    }
    OtherWriterSets(path, "x", 2);
    store.SetData(Member("y", 1));
    ASSERT_TRUE(store.Save());
    Json::Value file;
    ASSERT_TRUE(ReadJsonFile(path, file));
    EXPECT_EQ(file["x"], 2) << "an assignment of before the last save won again";
    EXPECT_EQ(file["y"], 1);
  }
}

}  // namespace
}  // namespace vexora
