// What a program's Save() writes when another writer changed the file since
// the program loaded it: the other writer is a second program (through the
// library's update path) or an administrator (through vexora-settings), and
// every case is run with each.
#include <gtest/gtest.h>
#include <json/value.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "parsed_json.h"
#include "subprocess.h"
#include "temp_dir.h"
#include "vexora/json_io.h"
#include "vexora/settings.h"

namespace vexora {
namespace {

using test::ParsedJson;

using settings::Settings;
using test::FileExists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr char kTool[] = VEXORA_TOOL_PATH;

// The other writer's change, as the tool's arguments and as the same change
// made by a program through UpdateJsonFile. An empty argument list removes
// the file.
struct OtherWrite {
  std::vector<std::string> tool;
  std::function<void(Json::Value&)> program;
};

struct Row {
  const char* name;
  std::string file;  // at the program's load; "": no file
  OtherWrite other;
  std::string assigned;  // what the program then gives SetData
  std::string expected;  // the file after the program's Save(), and its document
  // The program's document where it differs from the file: a default key
  // that the file lacks is completed again, as a load would.
  std::string document = "";
};

const char kAll[] =
    R"("enable_keyword_filter": true, "enable_preload_indices": false,
       "enable_cppjieba_dict": false)";

std::vector<Row> Rows() {
  return {
      {"the file removed: the program writes its whole document",
       R"({"x": 1, "enable_keyword_filter": false})",
       {{}, {}},
       "{}",
       R"({"x": 1, "enable_keyword_filter": false, "enable_preload_indices": true,
           "enable_cppjieba_dict": true})"},
      {"a default key removed: it stays removed, and the document has its default",
       std::string("{") + kAll + "}",
       {{"unset", "enable_preload_indices"},
        [](Json::Value& d) { d.removeMember("enable_preload_indices"); }},
       R"({"y": 1})",
       R"({"enable_keyword_filter": true, "enable_cppjieba_dict": false, "y": 1})",
       R"({"enable_keyword_filter": true, "enable_cppjieba_dict": false, "y": 1,
           "enable_preload_indices": true})"},
      {"the same value assigned again: the later write wins",
       R"({"x": 1})",
       {{"set", "x", "2"}, [](Json::Value& d) { d["x"] = 2; }},
       R"({"x": 1})",
       R"({"x": 1, "enable_keyword_filter": true, "enable_preload_indices": true,
           "enable_cppjieba_dict": true})"},
      {"a default assigned where there was no file: the assignment wins",
       "",
       {{"set", "enable_keyword_filter", "false"},
        [](Json::Value& d) { d["enable_keyword_filter"] = false; }},
       R"({"enable_keyword_filter": true})",
       R"({"enable_keyword_filter": true, "enable_preload_indices": true,
           "enable_cppjieba_dict": true})"},
      {"a default added at the load: another writer's value stays",
       "{}",
       {{"set", "enable_keyword_filter", "false"},
        [](Json::Value& d) { d["enable_keyword_filter"] = false; }},
       R"({"m": 1})",
       R"({"enable_keyword_filter": false, "enable_preload_indices": true,
           "enable_cppjieba_dict": true, "m": 1})"},
      {"a nested change of a member the program never touched stays",
       std::string(R"({"n": {"y": 1, "z": 0}, )") + kAll + "}",
       {{"set", "/n/y", "2"}, [](Json::Value& d) { d["n"]["y"] = 2; }},
       R"({"m": 1})",
       std::string(R"({"n": {"y": 2, "z": 0}, "m": 1, )") + kAll + "}"},
  };
}

class SaveEdgesTest : public ::testing::TestWithParam<bool> {
 protected:
  SaveEdgesTest() { WriteFile(large_, "MemTotal:        4194304 kB\n"); }

  // The other writer's change, by the tool or by a program.
  void OtherWrites(const OtherWrite& other) {
    if (other.tool.empty()) {
      ASSERT_EQ(unlink(path_.c_str()), 0);
      return;
    }
    if (GetParam()) {
      std::vector<std::string> argv = {kTool, "--file", path_, "--meminfo", large_};
      argv.insert(argv.end(), other.tool.begin(), other.tool.end());
      test::Subprocess tool = test::Subprocess::Exec(argv);
      ASSERT_EQ(tool.Wait().status, 0);
    } else {
      const JsonUpdateResult result = UpdateJsonFile(path_, [&](Json::Value& document) {
        other.program(document);
        return true;
      });
      ASSERT_EQ(result.status, JsonUpdateStatus::kWritten) << result.detail;
    }
  }

  TempDir dir_;
  std::string path_ = dir_.File("settings");
  std::string large_ = dir_.File("meminfo");
};

TEST_P(SaveEdgesTest, TheFileAndTheDocumentAfterAnotherWritersChange) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    unlink(path_.c_str());
    if (!row.file.empty()) WriteFile(path_, row.file);
    Settings store(path_, large_);
    OtherWrites(row.other);
    store.SetData(ParsedJson(row.assigned));
    ASSERT_TRUE(store.Save());
    const Json::Value expected = ParsedJson(row.expected);
    EXPECT_EQ(ParsedJson(ReadFile(path_)), expected) << ReadFile(path_);
    EXPECT_EQ(store.GetData(), ParsedJson(row.document.empty() ? row.expected : row.document));
  }
}

// What a save remembers of its own additions ends with it: a default key
// that another writer removes after the defaults reached the file is not
// brought back by a later save, though the document keeps its default.
TEST_P(SaveEdgesTest, ALaterSaveDoesNotBringBackARemovedDefault) {
  WriteFile(path_, "{}");
  Settings store(path_, large_);
  ASSERT_TRUE(store.Save());  // the defaults reach the file
  OtherWrites({{"unset", "enable_cppjieba_dict"},
               [](Json::Value& d) { d.removeMember("enable_cppjieba_dict"); }});
  for (const char* change : {R"({"a": 1})", R"({"b": 2})"}) {
    store.SetData(ParsedJson(change));
    ASSERT_TRUE(store.Save());
    EXPECT_FALSE(ParsedJson(ReadFile(path_)).isMember("enable_cppjieba_dict")) << change;
    EXPECT_TRUE(store.Get<bool>("enable_cppjieba_dict")) << change;
  }
  EXPECT_EQ(ParsedJson(ReadFile(path_)), ParsedJson(R"({"enable_keyword_filter": true,
      "enable_preload_indices": true, "a": 1, "b": 2})"));
}

// A save with nothing to write leaves the file as it is, bytes and inode,
// though the writer would spell its numbers otherwise; after another
// writer's change too, the program then holds the file's document.
TEST_P(SaveEdgesTest, ASaveWithNothingToWriteLeavesTheFileUntouched) {
  const std::string text = std::string("{\"price\": 1.50, ") + kAll + "}";
  WriteFile(path_, text);
  Settings store(path_, large_);
  struct stat before {};
  ASSERT_EQ(stat(path_.c_str(), &before), 0);
  ASSERT_TRUE(store.Save());
  struct stat after {};
  ASSERT_EQ(stat(path_.c_str(), &after), 0);
  EXPECT_EQ(ReadFile(path_), text);
  EXPECT_EQ(after.st_ino, before.st_ino);

  OtherWrites({{"set", "other", "1"}, [](Json::Value& d) { d["other"] = 1; }});
  const std::string theirs = ReadFile(path_);
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(ReadFile(path_), theirs);
  EXPECT_EQ(store.Get<int>("other"), 1);
}

// The service reads /limits, the other writer sets /limits/depth, the
// service adds max_results and saves. A pointer write is merged at its
// pointer, so the other writer's depth stays; SetData of the whole member
// writes the member as the service holds it, the later write.
TEST_P(SaveEdgesTest, APointerWriteKeepsAnotherWritersNestedChange) {
  struct Case {
    const char* what;
    std::function<void(Settings&)> program;
    const char* limits;  // the file's "limits" after the save
  };
  const Case cases[] = {
      {"SetAt", [](Settings& s) { s.SetAt("/limits/max_results", 5); },
       R"({"depth": 8, "max_results": 5})"},
      {"RemoveAt", [](Settings& s) { s.RemoveAt("/limits/max_results"); }, R"({"depth": 8})"},
      {"SetData of the member",
       [](Settings& s) {
         Json::Value limits = s.GetData()["limits"];
         limits["max_results"] = 5;
         Json::Value change;
         change["limits"] = limits;
         s.SetData(change);
       },
       R"({"depth": 3, "max_results": 5})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(path_, std::string(R"({"limits": {"depth": 3}, )") + kAll + "}");
    Settings store(path_, large_);
    ASSERT_EQ(store.GetAt<int>("/limits/depth", 0), 3);
    OtherWrites({{"set", "/limits/depth", "8"}, [](Json::Value& d) { d["limits"]["depth"] = 8; }});
    c.program(store);
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(ParsedJson(ReadFile(path_))["limits"], ParsedJson(c.limits)) << ReadFile(path_);
  }
}

INSTANTIATE_TEST_SUITE_P(OtherWriter, SaveEdgesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Tool" : "Program";
                         });

}  // namespace
}  // namespace vexora
