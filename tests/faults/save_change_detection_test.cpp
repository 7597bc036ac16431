// A save tells another writer's file from the one it loaded by the text:
// a change of one byte anywhere, at the same size, is a change (merged, so
// that the other writer's member stays), and a file cut short while the
// save reads it is no longer the loaded one (rewritten whole, so that it
// loads again).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "sys_call_hooks.h"
#include "temp_dir.h"
#include "vexora/json_io.h"
#include "vexora/settings.h"

namespace vexora {
namespace {

using faults::SysCallHooks;
using test::DataPath;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr std::size_t kPiece = std::size_t{64} << 10;

TEST(SaveChangeDetection, AOneByteChangeAtTheSameSizeIsMergedWhereverItIs) {
  const std::string head = "{\"a\": \"";
  const std::string tail = "\", \"b\": 1}\n";
  const std::string text = head + std::string(3 * kPiece, 'x') + tail;
  for (const std::size_t at : {head.size(), kPiece - 1, kPiece, 2 * kPiece - 1, 2 * kPiece + 1,
                               text.size() - tail.size() - 1}) {
    SCOPED_TRACE("byte " + std::to_string(at) + " of " + std::to_string(text.size()));
    TempDir dir;
    const std::string path = dir.File("settings");
    WriteFile(path, text);
    settings::Settings store(path, DataPath("meminfo/sample-1.txt"));
    std::string other = text;
    other[at] = 'y';
    WriteFile(path, other);  // another writer's, at the same size
    Json::Value change(Json::objectValue);
    change["b"] = 2;
    store.SetData(change);
    ASSERT_TRUE(store.Save());
    Json::Value saved;
    ASSERT_TRUE(ReadJsonFile(path, saved));
    EXPECT_EQ(saved["b"], 2);
    EXPECT_EQ(saved["a"].asString(), other.substr(head.size(), 3 * kPiece))
        << "the other writer's change was lost";
  }
}

TEST(SaveChangeDetection, AFileCutShortWhileTheSaveReadsItIsRewritten) {
  TempDir dir;
  const std::string path = dir.File("settings");
  const std::string text =
      "{\n    \"enable_cppjieba_dict\" : true,\n    \"enable_keyword_filter\" : false,\n"
      "    \"enable_preload_indices\" : true,\n    \"other\" : \"" +
      std::string(1000, 'o') + "\"\n}\n";
  WriteFile(path, text);
  settings::Settings store(path, DataPath("meminfo/sample-1.txt"));
  const Json::Value loaded = store.GetData();
  {
    SysCallHooks hooks;
    bool cut = false;
    hooks.BeforeEachRead([&](int) {
      if (cut) return;
      cut = true;
      // Another program cuts the file in place after the save's stat.
      const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(ftruncate(fd, static_cast<off_t>(text.size() / 2)), 0);
      close(fd);
    });
    ASSERT_TRUE(store.Save());
  }
  Json::Value saved;
  std::string error;
  ASSERT_TRUE(ReadJsonFile(path, saved, &error)) << "the cut file was left: " << error;
  EXPECT_EQ(saved, loaded);
}

}  // namespace
}  // namespace vexora
