// The figures of a memory file at the edges of 64 bits: every spelling one
// step inside or outside the range of a long long, whatever its last digit,
// reads as that number or saturates toward its own sign, never wraps.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "vexora/meminfo.h"

namespace vexora {
namespace {

struct Edge {
  const char* text;
  long long value;
};

TEST(MemInfoEdges, FiguresAtTheEdgesOf64BitsSaturateAndNeverWrap) {
  const std::vector<Edge> edges = {
      {"9223372036854775806", LLONG_MAX - 1}, {"9223372036854775807", LLONG_MAX},
      {"9223372036854775808", LLONG_MAX},     {"9223372036854775809", LLONG_MAX},
      {"9223372036854775810", LLONG_MAX},     {"9223372036854775819", LLONG_MAX},
      {"9223372036854775899", LLONG_MAX},     {"92233720368547758079", LLONG_MAX},
      {"18446744073709551615", LLONG_MAX},    {"18446744073709551616", LLONG_MAX},
      {"+9223372036854775809", LLONG_MAX},    {"-9223372036854775807", LLONG_MIN + 1},
      {"-9223372036854775808", LLONG_MIN},    {"-9223372036854775809", LLONG_MIN},
      {"-9223372036854775810", LLONG_MIN},    {"-9223372036854775819", LLONG_MIN},
      {"-92233720368547758089", LLONG_MIN},   {"-18446744073709551616", LLONG_MIN},
  };
  test::TempDir dir;
  std::string text;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    text += "Edge" + std::to_string(i) + ": " + edges[i].text + " kB\n";
  }
  const std::string path = dir.File("meminfo");
  test::WriteFile(path, text);
  const std::shared_ptr<MemInfo> info = newClassInit<MemInfo>(path);
  for (std::size_t i = 0; i < edges.size(); ++i) {
    EXPECT_EQ(info->GetMemInfoSize("Edge" + std::to_string(i)), edges[i].value) << edges[i].text;
  }
}

}  // namespace
}  // namespace vexora
