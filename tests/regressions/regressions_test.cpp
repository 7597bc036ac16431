// Inputs that the fuzz targets under fuzz/ found, kept as fixtures under
// tests/data/regressions so that each finding stays fixed. Each test names
// the target that found it and what was wrong.
#include <gtest/gtest.h>
#include <json/value.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "syslog_capture.h"
#include "temp_dir.h"
#include "vexora/error.h"
#include "vexora/json_io.h"
#include "vexora/json_utils.h"
#include "vexora/settings.h"

namespace vexora {
namespace {

using test::DataPath;
using test::ReadFile;
using test::SyslogCapture;

const std::string kLoadLine = "Failed [!data_.fromFile(path_)], reason: Load settings error";

// settings_load_fuzzer: a number beyond the range of a double ("-1e+9999")
// is refused, but the conversion left ERANGE in errno, so the Load line
// claimed a system error (" [err: Numerical result out of range]") where
// the file was only invalid.
TEST(FuzzRegressions, NumberOutOfRangeIsASyntaxErrorWithoutErrno) {
  const std::string fixture = DataPath("regressions/settings-number-out-of-range.json");
  Json::Value value("untouched");
  std::string error;
  errno = 0;
  EXPECT_FALSE(ReadJsonFile(fixture, value, &error));
  EXPECT_EQ(errno, 0) << std::strerror(errno);
  EXPECT_EQ(error.compare(0, 15, "not valid JSON:"), 0) << error;
  EXPECT_EQ(value, Json::Value("untouched"));

  SyslogCapture capture;
  try {
    settings::Settings store(fixture, DataPath("meminfo/sample-1.txt"));
    ADD_FAILURE() << "the out-of-range number loaded";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Error::LOAD_SETTINGS_ERROR);
  }
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_TRUE(test::IsFailureLine(capture.Texts()[0], "settings.cpp", "Load", kLoadLine))
      << capture.Texts()[0];
}

// settings_load_fuzzer, the same conversion on success: "1e-400" reads as 0
// but left ERANGE behind, and the store's next failure line (here SetData's)
// carried an error text that no system call had produced.
TEST(FuzzRegressions, NumberUnderflowLeavesNoErrnoBehind) {
  const std::string fixture = DataPath("regressions/settings-number-underflow.json");
  Json::Value value;
  errno = 0;
  ASSERT_TRUE(ParseJson(ReadFile(fixture), value));
  EXPECT_EQ(errno, 0) << std::strerror(errno);
  EXPECT_EQ(value["tiny"].asDouble(), 0.0);

  test::TempDir dir;
  test::WriteFile(dir.File("settings"), ReadFile(fixture));
  errno = 0;
  settings::Settings store(dir.File("settings"), DataPath("meminfo/sample-1.txt"));
  EXPECT_EQ(errno, 0) << std::strerror(errno);
  EXPECT_FALSE(store.Get<bool>("enable_keyword_filter"));
  SyslogCapture capture;
  store.SetData(Json::Value("x"));
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_TRUE(test::IsFailureLine(capture.Texts()[0], "settings.cpp", "SetData",
                                  "data is not object, \"x\""))
      << capture.Texts()[0];
}

// typed_access_fuzzer: a long long read of an unsigned integer above its
// range. The kind check used to accept it, so the read reached
// Json::Value::asInt64, whose Json::LogicError escaped even an optional read
// of a valid document. Such a member is now simply not a long long: an
// optional read leaves `out` alone, a required one throws 120. Every other
// type reads the same member by its own rule.
TEST(FuzzRegressions, LongLongOfUnsignedAboveRangeIsATypeMismatch) {
  const std::string input =
      ReadFile(DataPath("regressions/typed-access-long-long-above-range.bin"));
  const std::size_t nul = input.find('\0');
  ASSERT_NE(nul, std::string::npos);
  Json::Value data;
  ASSERT_TRUE(ParseJson(input.substr(nul + 1), data));
  const Json::Value before = data;
  ASSERT_EQ(data["big"].type(), Json::uintValue);
  ASSERT_FALSE(data["big"].isInt64());

  long long out = -7;
  GetJsonValue(out, data, "big", false);
  EXPECT_EQ(out, -7);
  try {
    GetJsonValue(out, data, "big", true);
    ADD_FAILURE() << "a long long read of an unsigned integer above its range succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Error::JSON_VALUE_ERROR);
    EXPECT_EQ(std::string(e.what()), "Not a long long" + AppendData(data));
  }
  EXPECT_EQ(out, -7);
  // The signed figure below the limit reads as usual.
  for (const bool required : {true, false}) {
    GetJsonValue(out, data, input.substr(0, nul), required);
    EXPECT_EQ(out, data[input.substr(0, nul)].asInt64());
  }
  double real = 0;
  GetJsonValue(real, data, "big", true);
  EXPECT_EQ(real, 9223374073709551614.0);
  unsigned int narrow = 5;
  GetJsonValue(narrow, data, "big", false);
  EXPECT_EQ(narrow, 5u);
  try {
    GetJsonValue(narrow, data, "big", true);
    ADD_FAILURE() << "an unsigned int read of a 64-bit figure succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Error::JSON_VALUE_ERROR);
    EXPECT_EQ(std::string(e.what()), "Not an unsigned int" + AppendData(data));
  }
  EXPECT_EQ(data, before);
}

// merge_fuzzer: an object change that meets a member holding a string,
// number, boolean or array replaces it with an object only when the change
// sets something; a change object that is empty or only deletes leaves the
// old value alone, as {a: 5} with {a: {}} stays {a: 5}. The fuzzer's first
// oracle expected the member to become {} in every case; the input it found
// is kept as the case that pins the rule.
TEST(FuzzRegressions, ObjectChangeReplacesAScalarMemberOnlyWhenItSetsSomething) {
  const std::string input = ReadFile(DataPath("regressions/merge-object-change-over-string.bin"));
  const std::size_t nul = input.find('\0');
  ASSERT_NE(nul, std::string::npos);
  struct Row {
    std::string target;
    std::string changes;
    std::string expected;
  };
  const Row rows[] = {
      {input.substr(0, nul), input.substr(nul + 1), "{\"\":\"s\"}"},
      {"{\"a\":5}", "{\"a\":{}}", "{\"a\":5}"},
      {"{\"a\":[1,2]}", "{\"a\":{\"x\":null}}", "{\"a\":[1,2]}"},
      {"{\"a\":true}", "{\"a\":{\"b\":{\"c\":null}}}", "{\"a\":{\"b\":null}}"},
      {"{\"a\":\"s\"}", "{\"a\":{\"b\":1}}", "{\"a\":{\"b\":1}}"},
      {"{\"a\":\"s\"}", "{\"a\":{\"x\":null,\"b\":1}}", "{\"a\":{\"b\":1}}"},
  };
  for (const Row& row : rows) {
    Json::Value target;
    Json::Value changes;
    ASSERT_TRUE(ParseJson(row.target, target)) << row.target;
    ASSERT_TRUE(ParseJson(row.changes, changes)) << row.changes;
    JsonApplyChanges(target, changes);
    EXPECT_EQ(JsonToString(target), row.expected) << row.target << " with " << row.changes;
  }
}

}  // namespace
}  // namespace vexora
