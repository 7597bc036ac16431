// The strict reader against the JSONTestSuite corpus: every y_ file parses,
// every n_ file is refused, and every file, i_ included, returns without a
// crash.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "json_corpus.h"
#include "temp_dir.h"
#include "vexora/json_io.h"

namespace vexora {
namespace {

using test::CorpusFiles;
using test::CorpusPath;
using test::ReadFile;

TEST(JsonConformance, AcceptsEveryMustParseFile) {
  const std::vector<std::string> files = CorpusFiles("y_");
  ASSERT_GT(files.size(), 90u);
  for (const std::string& name : files) {
    Json::Value value;
    std::string error;
    EXPECT_TRUE(ReadJsonFile(CorpusPath(name), value, &error)) << name << ": " << error;
  }
}

// Three of these hold bytes that are not UTF-8 inside a string
// (n_object_lone_continuation_byte_in_key_and_trailing_comma,
// n_string_invalid-utf-8-in-escape, n_string_invalid_utf8_after_escape);
// they are refused for their trailing comma and their broken escapes, which
// the reader's taking such bytes as they are does not change.
TEST(JsonConformance, RefusesEveryMustFailFile) {
  const std::vector<std::string> files = CorpusFiles("n_");
  ASSERT_GT(files.size(), 180u);
  for (const std::string& name : files) {
    Json::Value value("untouched");
    EXPECT_FALSE(ReadJsonFile(CorpusPath(name), value)) << name;
    EXPECT_EQ(value, Json::Value("untouched")) << name << ": a refused read changed its output";
  }
}

// Implementation-defined files: the reader only has to survive them. The
// decisions are fixed here so that a change of behaviour is noticed. Numbers
// parse when a double can hold them (too small ones become 0, too large
// integers become doubles); numbers beyond the double range are refused, as
// the writer refuses infinities, so that what is read can always be written
// and read again. Strings are byte strings: a raw byte of 0x80 or above
// inside one is taken as it is, UTF-8 or not (Latin-1, overlong forms, an
// encoded surrogate, a cut or an out-of-range sequence), so those files
// parse and the string holds exactly the bytes between the quotes. A "\u"
// escape of a lone or wrongly paired surrogate, a byte order mark, UTF-16
// and nesting deeper than kMaxJsonDepth are refused.
TEST(JsonConformance, ImplementationDefinedFilesHaveFixedOutcomes) {
  const std::set<std::string> out_of_double_range = {
      "i_number_huge_exp.json", "i_number_neg_int_huge_exp.json",
      "i_number_pos_double_huge_exp.json", "i_number_real_neg_overflow.json",
      "i_number_real_pos_overflow.json"};
  // Each is one array of one string, ["..."], whose bytes are not UTF-8.
  const std::set<std::string> string_bytes_not_utf8 = {
      "i_string_UTF-8_invalid_sequence.json",
      "i_string_UTF8_surrogate_U+D800.json",
      "i_string_invalid_utf-8.json",
      "i_string_iso_latin_1.json",
      "i_string_lone_utf8_continuation_byte.json",
      "i_string_not_in_unicode_range.json",
      "i_string_overlong_sequence_2_bytes.json",
      "i_string_overlong_sequence_6_bytes.json",
      "i_string_overlong_sequence_6_bytes_null.json",
      "i_string_truncated-utf-8.json"};
  const std::vector<std::string> files = CorpusFiles("i_");
  ASSERT_GT(files.size(), 30u);
  for (const std::string& name : files) {
    Json::Value value;
    const bool accepted = ReadJsonFile(CorpusPath(name), value);
    const bool bytes = string_bytes_not_utf8.count(name) != 0;
    const bool expected =
        bytes || (name.compare(0, 9, "i_number_") == 0 && out_of_double_range.count(name) == 0);
    EXPECT_EQ(accepted, expected) << name;
    if (accepted && bytes) {
      const std::string text = ReadFile(CorpusPath(name));
      ASSERT_EQ(text.compare(0, 2, "[\""), 0) << name;
      ASSERT_EQ(text.compare(text.size() - 2, 2, "\"]"), 0) << name;
      Json::Value string(Json::arrayValue);
      string.append(text.substr(2, text.size() - 4));
      EXPECT_EQ(value, string) << name;
    }
  }
}

// A value read, written and read again is the same value, and strings keep
// their bytes, UTF-8 or not: what a save writes, the next load reads back
// unchanged. Every y_ file, and the i_ files that the reader takes.
TEST(JsonConformance, WrittenTextReadsBackToTheSameValue) {
  std::vector<std::string> files = CorpusFiles("y_");
  for (const std::string& name : CorpusFiles("i_")) {
    Json::Value value;
    if (ReadJsonFile(CorpusPath(name), value)) files.push_back(name);
  }
  for (const std::string& name : files) {
    Json::Value first;
    ASSERT_TRUE(ReadJsonFile(CorpusPath(name), first)) << name;
    Json::Value compact;
    Json::Value styled;
    ASSERT_TRUE(ParseJson(JsonToString(first), compact)) << name << ": " << JsonToString(first);
    ASSERT_TRUE(ParseJson(JsonToStyledString(first), styled)) << name;
    EXPECT_EQ(compact, first) << name;
    EXPECT_EQ(styled, first) << name;
  }
}

}  // namespace
}  // namespace vexora
