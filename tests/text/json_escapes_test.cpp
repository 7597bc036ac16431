// The escapes of a JSON string as the reader decodes them: each of the
// eight short escapes to its one byte, a "\u" escape to the UTF-8 bytes of
// its character (a surrogate pair to one four-byte character), and every
// other letter after a backslash refused.
#include <gtest/gtest.h>
#include <json/value.h>

#include <string>
#include <vector>

#include "vexora/json_text.h"

namespace vexora {
namespace {

struct Decoded {
  const char* json;  // the string's JSON text, quotes included
  std::string bytes;
};

TEST(JsonEscapes, EachEscapeDecodesToItsBytes) {
  const std::vector<Decoded> rows = {
      {R"("\"")", "\""},
      {R"("\\")", "\\"},
      {R"("\/")", "/"},
      {R"("\b")", "\b"},
      {R"("\f")", "\f"},
      {R"("\n")", "\n"},
      {R"("\r")", "\r"},
      {R"("\t")", "\t"},
      {R"("a\bb\fc\nd\re\tf")", "a\bb\fc\nd\re\tf"},
      {R"("\u0041\u007f")", "A\x7f"},
      {R"("\u0080\u07ff")", "\xc2\x80\xdf\xbf"},
      {R"("\u0800\uffff")", "\xe0\xa0\x80\xef\xbf\xbf"},
      {R"("\uD800\uDC00")", "\xf0\x90\x80\x80"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\uDBFF\uDFFF")", "\xf4\x8f\xbf\xbf"},
      {R"("\u00e9\u00E9\uABCD\uabcd")", "\xc3\xa9\xc3\xa9\xea\xaf\x8d\xea\xaf\x8d"},
  };
  for (const Decoded& row : rows) {
    Json::Value value;
    std::string error;
    ASSERT_TRUE(ParseJson(row.json, value, &error)) << row.json << ": " << error;
    ASSERT_TRUE(value.isString()) << row.json;
    EXPECT_EQ(value.asString(), row.bytes) << row.json;
  }
}

TEST(JsonEscapes, OtherLettersAfterABackslashAreRefused) {
  for (const char* json : {R"("\'")", R"("\a")", R"("\v")", R"("\0")", R"("\x41")", R"("\U0041")",
                           R"("\N")", R"("\B")", R"("\ ")"}) {
    Json::Value value;
    std::string error;
    EXPECT_FALSE(ParseJson(json, value, &error)) << json;
    EXPECT_EQ(error, "invalid escape in string at offset 2") << json;
  }
}

}  // namespace
}  // namespace vexora
