// The strict reader on hand-made texts that the conformance corpus does not
// hold, and the writer: the shortest number that reads back, and the layout
// of jsoncpp's stream writer.
#include <dirent.h>
#include <gtest/gtest.h>
#include <json/writer.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "large_texts.h"
#include "random_documents.h"
#include "temp_dir.h"
#include "vexora/json_io.h"

namespace vexora {
namespace {

using namespace std::string_literals;
using test::ChildOutcome;
using test::DocumentGenerator;
using test::ErrnoText;
using test::Nested;
using test::RunInChild;
using test::SkipMark;

std::string Nested(const std::string& open, const std::string& close, int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += "0";
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// ---------------------------------------------------------------------------
// ParseJson

struct ParseRow {
  std::string name;
  std::string text;
  bool accepted;
  const char* error;  // the whole description for a refused text
  // The value of an accepted text, its kind included (Json::Value's ==
  // tells an Int64 from a UInt64 and a double); null where not compared.
  Json::Value value = Json::Value();
};

TEST(ParseJson, DecidesHandMadeTextsStrictly) {
  std::vector<ParseRow> rows = {
      {"NUL inside a string", "[\"a\0b\"]"s, false, "control character in string at offset 3"},
      {"NUL after the document", "{}\0"s, false, "trailing content after the document at offset 2"},
      {"NUL between values", "[1,\0 2]"s, false, "value expected at offset 3"},
      {"NUL alone", "\0"s, false, "value expected at offset 0"},
      {"byte order mark", "\xEF\xBB\xBF{}", false, "value expected at offset 0"},
      {"arrays at the depth limit", Nested("[", "]", kMaxJsonDepth), true, ""},
      {"objects at the depth limit", Nested("{\"k\":", "}", kMaxJsonDepth), true, ""},
      {"arrays one past the limit", Nested("[", "]", kMaxJsonDepth + 1), false,
       "nesting too deep at offset 128"},
      {"objects one past the limit", Nested("{\"k\":", "}", kMaxJsonDepth + 1), false,
       "nesting too deep at offset 640"},
      {"mixed one past the limit", "[" + Nested("{\"k\":[", "]}", kMaxJsonDepth / 2), false,
       "nesting too deep at offset 384"},
      {"4-byte UTF-8", "[\"\xF0\x9F\x98\x80\"]", true, ""},
      {"highest code point", "[\"\xF4\x8F\xBF\xBF\"]", true, ""},
      {"last code point before the surrogates", "[\"\xED\x9F\xBF\"]", true, ""},
      {"escaped surrogate pair", "[\"\\uD83D\\uDE00\"]", true, ""},
      {"lone high surrogate escape", "[\"\\uD800\"]", false,
       "unpaired high surrogate in \\u escape at offset 8"},
      {"high surrogate escape before a letter", "[\"\\uD800\\u0041\"]", false,
       "unpaired high surrogate in \\u escape at offset 14"},
      {"lone low surrogate escape", "[\"\\uDC00\"]", false,
       "lone low surrogate in \\u escape at offset 8"},
      {"last low surrogate escape alone", "[\"\\uDFFF\"]", false,
       "lone low surrogate in \\u escape at offset 8"},
      {"last high surrogate escape alone", "[\"\\uDBFF\"]", false,
       "unpaired high surrogate in \\u escape at offset 8"},
      {"high surrogate escape before a high one", "[\"\\uD800\\uDBFF\"]", false,
       "unpaired high surrogate in \\u escape at offset 14"},
      {"high surrogate escape before one above the low ones", "[\"\\uD800\\uE000\"]", false,
       "unpaired high surrogate in \\u escape at offset 14"},
      {"high surrogate escape before another escape", "[\"\\uD800\\n\"]", false,
       "unpaired high surrogate in \\u escape at offset 8"},
      // Escapes at the edges of the surrogates and of the UTF-8 lengths
      // decode to exactly these bytes.
      {"first surrogate pair", "\"\\uD800\\uDC00\"", true, "", "\xF0\x90\x80\x80"},
      {"last surrogate pair", "\"\\uDBFF\\uDFFF\"", true, "", "\xF4\x8F\xBF\xBF"},
      {"escapes around the surrogates", "\"\\uD7FF\\uE000\"", true, "", "\xED\x9F\xBF\xEE\x80\x80"},
      {"escapes at the 1- and 2-byte edge", "\"\\u007F\\u0080\"", true, "", "\x7F\xC2\x80"},
      {"escapes at the 2- and 3-byte edge", "\"\\u07FF\\u0800\"", true, "", "\xDF\xBF\xE0\xA0\x80"},
      {"escapes at the 3- and 4-byte edge", "\"\\uFFFF\\uD800\\uDC00\"", true, "",
       "\xEF\xBF\xBF\xF0\x90\x80\x80"},
      // Raw bytes: below 0x20 refused, whether the byte scan meets them one
      // at a time or in a word of eight; blank and DEL are plain.
      {"raw 0x1F in a string", "[\"\x1F\"]", false, "control character in string at offset 2"},
      {"raw 0x1F among plain bytes", "[\"abcdefghij\x1Fklmnop\"]", false,
       "control character in string at offset 12"},
      {"raw blank and DEL in a string", "\" \x7F\"", true, "", " \x7F"},
      {"CR and CRLF between tokens", "\r{\r\n\"k\"\r:\r[1\r,\r\n2]\r\n}\r\n", true, ""},
      // Integers are Int64 down to its lowest and up to its highest, then
      // UInt64 up to its highest, then doubles.
      {"lowest Int64", "-9223372036854775808", true, "", Json::Int64{INT64_MIN}},
      {"one below the lowest Int64", "-9223372036854775809", true, "", -9223372036854775808.0},
      {"highest Int64", "9223372036854775807", true, "", Json::Int64{INT64_MAX}},
      {"one above the highest Int64", "9223372036854775808", true, "",
       Json::UInt64{9223372036854775808U}},
      {"highest UInt64", "18446744073709551615", true, "", Json::UInt64{UINT64_MAX}},
      {"one above the highest UInt64", "18446744073709551616", true, "", 18446744073709551616.0},
      // Inside a string, bytes of 0x80 and above are taken as they are,
      // UTF-8 or not; outside one, JSON has no place for them.
      {"lone continuation byte", "[\"\x80\"]", true, ""},
      {"overlong 2-byte form", "[\"\xC0\xAF\"]", true, ""},
      {"overlong 3-byte form", "[\"\xE0\x80\xAF\"]", true, ""},
      {"encoded surrogate", "[\"\xED\xA0\x80\"]", true, ""},
      {"above U+10FFFF", "[\"\xF4\x90\x80\x80\"]", true, ""},
      {"byte 0xFF in a key", "{\"\xFF\":1}", true, ""},
      {"bad continuation", "[\"\xE2\x28\xA1\"]", true, ""},
      {"sequence cut by the quote", "[\"\xE2\x82\"]", true, ""},
      {"sequence cut by the end", "[\"\xF0\x9F\x98", false, "unterminated string at offset 5"},
      {"control character after a high byte", "[\"\xE9\x01\"]", false,
       "control character in string at offset 3"},
      {"high byte as a value", "[\xE9]", false, "value expected at offset 1"},
      {"high byte as a key", "{\xFF:1}", false, "string key expected at offset 1"},
      {"high byte between values", "[1\xC3\xA9]", false, "',' or ']' expected at offset 2"},
      {"high byte after the document", "{}\xFF", false,
       "trailing content after the document at offset 2"},
  };
  // Doubles of about the length of the conversion's buffer on the stack
  // (64 bytes, the NUL included; a longer text goes through the heap):
  // digits beyond the 64-bit range, a fraction, an exponent.
  struct Long {
    std::size_t length;
    double digits;
    double exponent;
  };
  for (const Long& n : {Long{63, 1e62, 1e-2}, Long{64, 1e63, 1e-1}, Long{65, 1e64, 1.0}}) {
    const std::string length = std::to_string(n.length) + "-byte ";
    rows.push_back({length + "integer", "1" + std::string(n.length - 1, '0'), true, "", n.digits});
    rows.push_back({length + "fraction", "-1.5" + std::string(n.length - 4, '0'), true, "", -1.5});
    rows.push_back(
        {length + "exponent", "1" + std::string(n.length - 5, '0') + "e-60", true, "", n.exponent});
  }
  for (const ParseRow& row : rows) {
    Json::Value out("untouched");
    std::string error;
    EXPECT_EQ(ParseJson(row.text, out, &error), row.accepted) << row.name << ": " << error;
    if (row.accepted && !row.value.isNull()) {
      EXPECT_EQ(out, row.value) << row.name;
    }
    if (!row.accepted) {
      EXPECT_EQ(error, row.error) << row.name;
      EXPECT_EQ(out, Json::Value("untouched")) << row.name << ": a refused text changed the output";
    }
  }
}

TEST(ParseJson, RefusesVeryDeepNestingWithoutExhaustingTheStack) {
  const int depth = 200000;
  const std::vector<std::string> texts = {
      std::string(depth, '['),
      Nested("[", "]", depth),
      Nested("{\"k\":", "}", depth),
  };
  for (const std::string& text : texts) {
    Json::Value out("untouched");
    std::string error;
    EXPECT_FALSE(ParseJson(text, out, &error)) << text.substr(0, 10);
    EXPECT_EQ(error.compare(0, 17, "nesting too deep "), 0) << error;
    EXPECT_EQ(out, Json::Value("untouched"));
  }
}

// A text may hold MaxJsonValues(size) values; one more is refused, so that
// a dense file ("[0,0,0,...]") cannot cost fifty times its size in memory.
TEST(ParseJson, RefusesMoreValuesThanTheTextSizeAllows) {
  // "[0,...,0]" with k zeros: 2k + 1 bytes, k + 1 values.
  const auto zeros = [](std::size_t k) {
    std::string text = "[0";
    for (std::size_t i = 1; i < k; ++i) text += ",0";
    return text + "]";
  };
  std::size_t k = 1;
  while (k + 2 <= MaxJsonValues(2 * (k + 1) + 1)) ++k;
  Json::Value out;
  std::string error;
  EXPECT_TRUE(ParseJson(zeros(k), out, &error)) << error;
  EXPECT_EQ(out.size(), k);
  out = "untouched";
  EXPECT_FALSE(ParseJson(zeros(k + 1), out, &error));
  EXPECT_EQ(error.compare(0, 41, "too many values for the size of the text "), 0) << error;
  EXPECT_EQ(out, Json::Value("untouched"));
}

// Running out of memory is no verdict on the text: std::bad_alloc passes
// out instead of "not valid JSON", which a store would report as a broken
// file.
TEST(ParseJson, AFailedAllocationPassesOut) {
  if (test::kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
  const std::string text = test::ObjectOfSmallArrays(400000);
  const ChildOutcome outcome = RunInChild([&] {
    const rlimit limit{64 << 20, 64 << 20};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return SkipMark() + "setrlimit: " + ErrnoText(errno);
    // An emulator such as qemu-user accepts the limit without enforcing it.
    if (void* probe = std::malloc(std::size_t{128} << 20)) {
      std::free(probe);
      return SkipMark() + "the address-space limit is not enforced here";
    }
    Json::Value out;
    try {
      const bool parsed = ParseJson(text, out);
      return std::string(parsed ? "parsed within the limit" : "refused as invalid");
    } catch (const std::bad_alloc&) {
      return std::string();
    }
  });
  if (outcome.skipped) GTEST_SKIP() << outcome.message;
  EXPECT_EQ(outcome.message, "");
}

// Numbers are written in the shortest form that reads back to the same
// double; a whole real keeps its ".0", integers and strings are untouched.
TEST(JsonToString, WritesTheShortestNumberThatReadsBack) {
  struct Row {
    Json::Value value;
    const char* text;
  };
  const Row rows[] = {
      {0.1, "0.1"},
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {1e300, "1e+300"},
      {4.9e-324, "5e-324"},
      {1.0 / 3, "0.3333333333333333"},
      {123456789012345678.0, "123456789012345680.0"},
      {Json::Int64{-9007199254740993}, "-9007199254740993"},
      {"0.10000000000000001", "\"0.10000000000000001\""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(JsonToString(row.value), row.text);
    Json::Value back;
    ASSERT_TRUE(ParseJson(row.text, back)) << row.text;
    EXPECT_EQ(back, row.value) << row.text;
  }
  Json::Value document;
  document["ratio"] = 0.1;
  document["list"].append(2.5);
  EXPECT_EQ(JsonToStyledString(document), "{\n    \"list\" : [ 2.5 ],\n    \"ratio\" : 0.1\n}\n");
}

TEST(ParseJson, DuplicateKeysKeepTheLastValue) {
  Json::Value out;
  ASSERT_TRUE(ParseJson(R"({"a":1,"b":2,"a":{"k":true,"k":"last"}})", out));
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(out["b"], 2);
  ASSERT_TRUE(out["a"].isObject());
  EXPECT_EQ(out["a"].size(), 1u);
  EXPECT_EQ(out["a"]["k"], "last");
}

// The last of a key's values wins whatever the kinds of the two: each
// value of every kind is written over each one of every kind, at the top,
// inside an array and one object down.
TEST(ParseJson, ALaterValueOfAKeyReplacesAnEarlierOneOfAnyKind) {
  const std::vector<std::string> values = {
      "null",  "false", "true", "0",  "-7",        "18446744073709551615", "2.5", "\"\"",
      "\"s\"", "[]",    "[1]",  "{}", R"({"x":1})"};
  for (const std::string& first : values) {
    for (const std::string& last : values) {
      for (const auto& [prefix, suffix] : std::vector<std::pair<std::string, std::string>>{
               {"", ""}, {"[", "]"}, {R"({"o":)", "}"}}) {
        const std::string text = prefix + R"({"k":)" + first + R"(,"k":)" + last + "}" + suffix;
        const std::string expected = prefix + R"({"k":)" + last + "}" + suffix;
        Json::Value out;
        Json::Value want;
        ASSERT_TRUE(ParseJson(text, out)) << text;
        ASSERT_TRUE(ParseJson(expected, want)) << expected;
        EXPECT_EQ(out, want) << text;
      }
    }
  }
}

TEST(ParseJson, DecodesEscapesToTheirUtf8Bytes) {
  Json::Value out;
  ASSERT_TRUE(ParseJson(R"(["\uD83D\uDE00", "\u00e9", "\uFFFF", "\u0041\/"])", out));
  EXPECT_EQ(out[0].asString(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(out[1].asString(), "\xC3\xA9");
  EXPECT_EQ(out[2].asString(), "\xEF\xBF\xBF");
  EXPECT_EQ(out[3].asString(), "A/");
}

TEST(ParseJson, NulEscapesInKeysAndValuesRoundTrip) {
  const std::string key("k\0ey", 4);
  const std::string value("va\0lue", 6);
  Json::Value out;
  ASSERT_TRUE(ParseJson(R"({"k\u0000ey":"va\u0000lue","key":1})", out));
  ASSERT_EQ(out.size(), 2u);
  ASSERT_TRUE(out.isMember(key));
  EXPECT_EQ(out[key].asString(), value);
  EXPECT_EQ(out["key"], 1);  // a distinct member, not the same key cut at the NUL

  for (const std::string& text : {JsonToString(out), JsonToStyledString(out)}) {
    EXPECT_EQ(text.find('\0'), std::string::npos) << "a NUL must be written escaped";
    Json::Value again;
    ASSERT_TRUE(ParseJson(text, again)) << text;
    EXPECT_EQ(again, out);
    EXPECT_EQ(again[key].asString(), value);
  }
}

// ---------------------------------------------------------------------------
// JsonWriter

// Whether two JSON texts are the same but for the spelling of their
// numbers, which must still be of the same kind and value.
bool SameTextButNumbers(const std::string& a, const std::string& b, std::string& where) {
  std::size_t i = 0;
  std::size_t j = 0;
  bool in_string = false;
  const auto number_end = [](const std::string& text, std::size_t from) {
    while (from < text.size() && std::strchr("0123456789+-.eE", text[from]) != nullptr) ++from;
    return from;
  };
  while (i < a.size() && j < b.size()) {
    const bool starts_number = !in_string && (a[i] == '-' || (a[i] >= '0' && a[i] <= '9'));
    if (starts_number) {
      const std::size_t ai = number_end(a, i);
      const std::size_t bj = number_end(b, j);
      const std::string x = a.substr(i, ai - i);
      const std::string y = b.substr(j, bj - j);
      const bool x_real = x.find_first_of(".eE") != std::string::npos;
      const bool y_real = y.find_first_of(".eE") != std::string::npos;
      if (x_real != y_real || std::strtod(x.c_str(), nullptr) != std::strtod(y.c_str(), nullptr) ||
          (!x_real && x != y)) {
        where = x + " against " + y;
        return false;
      }
      i = ai;
      j = bj;
      continue;
    }
    if (a[i] != b[j]) {
      where =
          "offset " + std::to_string(i) + ": " + a.substr(i, 20) + " against " + b.substr(j, 20);
      return false;
    }
    if (in_string && a[i] == '\\') {
      if (i + 1 < a.size() && j + 1 < b.size() && a[i + 1] != b[j + 1]) return false;
      i += 2;
      j += 2;
      continue;
    }
    if (a[i] == '"') in_string = !in_string;
    ++i;
    ++j;
  }
  where = "the texts end differently";
  return i == a.size() && j == b.size();
}

std::string JsoncppText(const Json::Value& value, const char* indentation) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = indentation;
  builder["commentStyle"] = "None";
  builder["emitUTF8"] = true;
  builder["precision"] = 17;
  std::ostringstream out;
  std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter())->write(value, &out);
  return out.str();
}

// The library's own writer lays a document out exactly as jsoncpp's stream
// writer did, so files saved before and after it differ only in the
// spelling of numbers: checked over random documents near every limit and
// the conformance corpus.
TEST(JsonWriter, LaysOutDocumentsAsJsoncppDid) {
  std::vector<Json::Value> documents;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    documents.push_back(DocumentGenerator(seed).Document());
  }
  // The edges of the one-line rule: line lengths 73 and 74, 24 and 25
  // elements, an empty and a non-empty container among scalars.
  for (const std::size_t length : {66, 67, 68, 69}) {
    Json::Value line(Json::arrayValue);
    line.append(std::string(length, 'x'));
    Json::Value holder;
    holder["line"] = line;
    documents.push_back(holder);
  }
  for (const int count : {24, 25}) {
    Json::Value many(Json::arrayValue);
    for (int i = 0; i < count; ++i) many.append(i % 2 == 0 ? Json::Value(i) : Json::Value());
    documents.push_back(many);
  }
  // Each byte that must be escaped, and bytes of 0x80 and above, UTF-8 or
  // not (jsoncpp writes them as they are), at every place of a 17-byte
  // string: the writer steps over plain bytes eight at a time.
  for (const char* special : {"\x01", "\x1F", "\"", "\\", "\x7F", "\xC3\xA9", "\xF0\x9F\x98\x80",
                              "\xE9", "\xFF", "\xED\xA0\x80"}) {
    for (std::size_t at = 0; at <= 17; ++at) {
      std::string text(17, 'a');
      text.insert(at, special);
      Json::Value holder;
      holder[text] = text;
      documents.push_back(holder);
    }
  }
  Json::Value mixed(Json::arrayValue);
  mixed.append(Json::Value(Json::arrayValue));
  mixed.append(Json::Value(Json::objectValue));
  mixed.append(1);
  documents.push_back(mixed);
  mixed.append(Nested(3));
  documents.push_back(mixed);
  const std::string corpus = test::DataPath("JSONTestSuite");
  if (DIR* dir = opendir(corpus.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      Json::Value document;
      if (std::strncmp(entry->d_name, "y_", 2) == 0 &&
          ReadJsonFile(corpus + "/" + entry->d_name, document)) {
        documents.push_back(document);
      }
    }
    closedir(dir);
  }
  ASSERT_GT(documents.size(), 350u);
  for (const Json::Value& document : documents) {
    std::string where;
    EXPECT_TRUE(SameTextButNumbers(JsonToStyledString(document),
                                   JsoncppText(document, "    ") + "\n", where))
        << where << "\n"
        << JsonToStyledString(document);
    EXPECT_TRUE(SameTextButNumbers(JsonToString(document), JsoncppText(document, ""), where))
        << where;
  }
}

}  // namespace
}  // namespace vexora
