// The writer at its edges: a document whose text is exactly as large as a
// settings file may be is written and reads back, one byte more is refused
// (the limit is one, the same for the reader and the writer), and the
// compact text of a number that a file cannot hold still says what it was.
#include <gtest/gtest.h>
#include <json/value.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "vexora/json_file.h"
#include "vexora/json_text.h"

namespace vexora {
namespace {

// A one-member document whose indented text is `size` bytes long.
Json::Value DocumentOfSize(std::size_t size) {
  Json::Value document(Json::objectValue);
  document["text"] = "";
  const std::size_t frame = JsonToStyledString(document).size();
  document["text"] = std::string(size - frame, 'x');
  return document;
}

TEST(JsonTextEdges, TheLargestFileIsWrittenAndReadBackAndOneByteMoreIsRefused) {
  const Json::Value largest = DocumentOfSize(kMaxJsonFileSize);
  ASSERT_EQ(JsonToStyledString(largest).size(), kMaxJsonFileSize);
  EXPECT_EQ(JsonFileRefusal(largest), 0);
  test::TempDir dir;
  const std::string path = dir.File("settings");
  ASSERT_TRUE(WriteJsonFile(path, largest)) << std::strerror(errno);
  Json::Value back;
  std::string error;
  ASSERT_TRUE(ReadJsonFile(path, back, &error)) << error;
  EXPECT_EQ(back, largest);

  const Json::Value too_large = DocumentOfSize(kMaxJsonFileSize + 1);
  EXPECT_EQ(JsonFileRefusal(too_large), EFBIG);
  EXPECT_FALSE(WriteJsonFile(path, too_large));
  EXPECT_EQ(errno, EFBIG);
  ASSERT_TRUE(ReadJsonFile(path, back, &error)) << error;
  EXPECT_EQ(back, largest) << "the refused document touched the file";
}

TEST(JsonTextEdges, CompactTextOfNumbersKeepsTheirSignAndKind) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    Json::Value value;
    const char* text;
  };
  const std::vector<Row> rows = {
      {Json::Value(inf), "1e+9999"},
      {Json::Value(-inf), "-1e+9999"},
      {Json::Value(std::nan("")), "null"},
      {Json::Value(-0.5), "-0.5"},
      {Json::Value(1e300), "1e+300"},
      {Json::Value(-1e-300), "-1e-300"},
      {Json::Value(3.0), "3.0"},
      {Json::Value(Json::UInt64{18446744073709551615u}), "18446744073709551615"},
      {Json::Value(Json::Int64{-9223372036854775807 - 1}), "-9223372036854775808"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(JsonToString(row.value), row.text);
  }
}

}  // namespace
}  // namespace vexora
