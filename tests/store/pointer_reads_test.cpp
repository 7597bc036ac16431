// Typed reads by JSON Pointer (Settings::GetAt) of an array element: only
// plain decimal digits within the array name one; an index that does not
// fit, however it would wrap, names none and gives the fallback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_dir.h"
#include "vexora/settings.h"

namespace vexora {
namespace {

TEST(PointerReads, OnlyAnIndexWithinTheArrayNamesAnElement) {
  test::TempDir dir;
  const std::string path = dir.File("settings");
  test::WriteFile(path, R"({"list": [10, 11, 12], "flags": [true]})");
  const settings::Settings store(path, test::DataPath("meminfo/sample-1.txt"));
  struct Row {
    const char* pointer;
    int value;  // -1: the fallback
  };
  const std::vector<Row> rows = {
      {"/list/0", 10},
      {"/list/2", 12},
      {"/list/3", -1},
      {"/list/00", -1},
      {"/list/01", -1},
      {"/list/-1", -1},
      {"/list/+1", -1},
      {"/list/ 1", -1},
      {"/list/1 ", -1},
      {"/list/", -1},
      {"/list/-", -1},
      {"/list/999999999", -1},
      {"/list/4294967296", -1},  // 2^32: 0 in 32 bits
      {"/list/4294967297", -1},
      {"/list/4294967298", -1},
      {"/list/8589934593", -1},  // 2^33 + 1
      {"/list/18446744073709551616", -1},
      {"/list/18446744073709551618", -1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(store.GetAt<int>(row.pointer, -1), row.value) << row.pointer;
  }
  EXPECT_TRUE(store.GetAt<bool>("/flags/0", false));
  EXPECT_FALSE(store.GetAt<bool>("/flags/4294967296", false));
}

}  // namespace
}  // namespace vexora
