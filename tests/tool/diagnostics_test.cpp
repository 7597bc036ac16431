// The messages of vexora-settings that say what to mend: syntax errors
// described from the load's failure, and the "did you mean" (the banded
// edit distance and the names it offers).
#include "cli/diagnostics.h"
#include "cli/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "vexora/json_file.h"
#include "vexora/json_text.h"

namespace vexora {
namespace tool {
namespace {

// The plain quadratic table of the same distance (optimal string alignment),
// to compare the banded one with.
// Each description from the failure of a file's load: the line and a caret
// under the column (columns in characters, tabs kept), and the hint from
// that line alone, also for a trailing comma that a line before holds. A
// text that is no file's (ParseJson's "at offset N") is located as the load
// locates it.
TEST(DescribeSyntaxError, SaysWhereAndWhyFromTheLoadsFailure) {
  const std::string comma = "\nhint: a comma may not follow the last member or element; remove it";
  const std::string escape =
      "\nhint: a backslash in a string starts an escape: \\\" \\\\ \\/ \\b \\f \\n \\r \\t or "
      "\\u and four hexadecimal digits; write \\\\ for a backslash itself";
  const std::string bare =
      "\nhint: a string must be in double quotes (true, false and null are the only bare words)";
  struct Row {
    std::string text;
    std::string description;
  };
  const Row rows[] = {
      {"{\n  \"a\": 1,\n}\n", "string key expected at line 3, column 1:\n  }\n  ^" + comma},
      {"[1,\r\n  ]", "value expected at line 2, column 3:\n    ]\n    ^" + comma},
      {"{\"a\": [1, }",
       "value expected at line 1, column 11:\n  {\"a\": [1, }\n            ^" + comma},
      {"{\"a\":\n}", "value expected at line 2, column 1:\n  }\n  ^"},
      {"\t{'a': 1}",
       "string key expected at line 1, column 3:\n  \t{'a': 1}\n  \t ^\nhint: JSON strings and "
       "names take double quotes (\"), not single quotes"},
      {"{\"\xC3\xA9\": x}",
       "value expected at line 1, column 7:\n  {\"\xC3\xA9\": x}\n        ^\nhint: a string must "
       "be in double quotes (true, false and null are the only bare words)"},
      {"{\n/* x */}",
       "string key expected at line 2, column 1:\n  /* x */}\n  ^\nhint: JSON has no comments; "
       "remove it"},
      {"{\"a\":\"\\x\"}",
       "invalid escape in string at line 1, column 8:\n  {\"a\":\"\\x\"}\n         ^" + escape},
      {"{\"path\": \"C:\\dir\"}",
       "invalid escape in string at line 1, column 14:\n  {\"path\": \"C:\\dir\"}\n               "
       "^" +
           escape},
      {"{\"\x1b[2K\x07\": 1}",
       "control character in string at line 1, column 3:\n  {\"\\x1b[2K\\x07\": 1}\n    ^"},
      {"{\"\x7f\xff\": x, \"\x1b\": 1}",
       "value expected at line 1, column 8:\n  {\"\\x7f\\xff\": x, \"\\x1b\": 1}\n               "
       "^" +
           bare},
  };
  test::TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    test::WriteFile(dir.File("settings"), row.text);
    Json::Value document;
    JsonFileFailure failure;
    ASSERT_FALSE(LoadJsonObjectFile(dir.File("settings"), document, &failure));
    EXPECT_EQ(DescribeSyntaxError(failure), row.description);
    EXPECT_EQ(DescribeLoadFailure(failure), "not valid JSON: " + row.description);
    EXPECT_EQ(DescribeLoadFailureOnOneLine(failure),
              "not valid JSON: " + row.description.substr(0, row.description.find(":\n")));
    std::string error;
    ASSERT_FALSE(ParseJson(row.text, document, &error));
    const JsonFileFailure located = LocateSyntaxError(row.text, error);
    EXPECT_EQ(located.line, failure.line);
    EXPECT_EQ(located.column, failure.column);
    EXPECT_EQ(located.offset, failure.offset);
    EXPECT_EQ(located.line_text, failure.line_text);
    EXPECT_EQ(DescribeSyntaxError(located), row.description);
  }
  JsonFileFailure other;
  other.reason = "not a regular file";
  EXPECT_EQ(DescribeLoadFailure(other), "not a regular file");
  EXPECT_EQ(DescribeLoadFailureOnOneLine(other), "not a regular file");
}

std::size_t FullTableDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

TEST(EditDistanceWithin, CountsEditsUpToTheLimitAndSaysBeyondPastIt) {
  const std::string long_a(20000, 'a');
  std::string long_one_off = long_a;
  long_one_off[10000] = 'b';
  std::string ends_ab = long_a;
  ends_ab.back() = 'b';
  std::string ends_ba = long_a;
  ends_ba[ends_ba.size() - 2] = 'b';
  struct Row {
    std::string a;
    std::string b;
    std::size_t limit;
    std::size_t expected;
  };
  const Row rows[] = {
      {"", "", 2, 0},
      {"flag", "flag", 2, 0},
      {"flag", "Flag", 2, 1},       // substitution
      {"flag", "flg", 2, 1},        // deletion
      {"flag", "flags", 2, 1},      // insertion
      {"flag", "falg", 2, 1},       // swap of neighbours
      {"kitten", "sitting", 3, 3},  // at the limit
      {"kitten", "sitting", 2, 3},  // past it: limit + 1
      {"abcdef", "badcfe", 2, 3},   // three swaps
      {"ca", "abc", 5, 3},          // alignment, not free transposition
      {"", "ab", 2, 2},
      {"", "abc", 2, 3},  // the lengths alone are too far apart
      {"a", "abcd", 9, 3},
      {"abc", "xyz", 0, 1},
      {long_a, long_a, 2, 0},
      {long_a, long_one_off, 2, 1},  // far from both ends
      {ends_ab, ends_ba, 1, 1},      // a swap at the very end
      {long_a, std::string(20000, 'b'), 2, 3},
      {long_a, long_a + "bb", 2, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.a.substr(0, 12) + " / " + row.b.substr(0, 12));
    EXPECT_EQ(EditDistanceWithin(row.a, row.b, row.limit), row.expected);
    EXPECT_EQ(EditDistanceWithin(row.b, row.a, row.limit), row.expected);
  }
}

// Every pair of short words over a small alphabet, where edits collide most,
// against the full table, for every limit up to past the longest distance.
TEST(EditDistanceWithin, AgreesWithTheFullTableWithinTheLimit) {
  std::mt19937 random(20240601);
  std::uniform_int_distribution<int> length(0, 9);
  std::uniform_int_distribution<int> letter('a', 'c');
  const auto word = [&] {
    std::string text(static_cast<std::size_t>(length(random)), ' ');
    for (char& c : text) c = static_cast<char>(letter(random));
    return text;
  };
  for (int i = 0; i < 3000; ++i) {
    const std::string a = word();
    const std::string b = word();
    const std::size_t full = FullTableDistance(a, b);
    for (std::size_t limit = 0; limit <= 10; ++limit) {
      ASSERT_EQ(EditDistanceWithin(a, b, limit), std::min(full, limit + 1))
          << "'" << a << "' / '" << b << "', limit " << limit;
    }
  }
}

TEST(NearNames, OffersEachNearNameOnceNearestFirstAndNeverTheWordItself) {
  const std::string longest(kMaxHintWordLength, 'a');
  struct Row {
    const char* what;
    std::string word;
    std::vector<std::string> names;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"nearest first (a name of other case is nearest), then as given",
       "flag",
       {"flog", "flag", "fl", "xyz", "Flag", "falg"},
       {"Flag", "flog", "falg", "fl"}},
      {"case does not count",
       "Enable_Keyword_Filter",
       {"enable_keyword_filter", "enable_preload_indices"},
       {"enable_keyword_filter"}},
      {"a singular for a plural",
       "enable_preload_index",
       {"enable_keyword_filter", "enable_preload_indices"},
       {"enable_preload_indices"}},
      {"a plural for a singular, and a typo besides",
       "ENABLE_CPPJIEBA_DICTS",
       {"enable_cppjieba_dict", "enable_preload_indices"},
       {"enable_cppjieba_dict"}},
      {"case and a typo",
       "Enable_Keywrod_Filter",
       {"enable_keyword_filter"},
       {"enable_keyword_filter"}},
      {"a boolean word in capitals", "TRUE", {"true", "false", "null"}, {"true"}},
      {"far in both spellings", "greeting", {"enable_keyword_filter", "Greetings_Card"}, {}},
      {"a member that is also a known setting",
       "enable_keyword_filtr",
       {"enable_keyword_filter", "other", "enable_keyword_filter"},
       {"enable_keyword_filter"}},
      {"nothing near", "flag", {"enable_keyword_filter", "f", ""}, {}},
      {"the longest word that gets a hint", longest, {longest + "b"}, {longest + "b"}},
      {"one byte longer gets none", longest + "b", {longest, longest + "c"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(NearNames(row.word, row.names), row.expected);
  }
}

// What reaches a terminal: no control character and no byte outside
// UTF-8 as it is, each as \xHH instead; the rest, a backslash and UTF-8
// text included, unchanged.
TEST(Printable, ControlCharactersAndStrayBytesBecomeEscapes) {
  struct Row {
    std::string text;
    std::string shown;
    std::string shown_keeping_lines;
  };
  const Row rows[] = {
      {"plain name", "plain name", "plain name"},
      {"a\nFAKE: everything fine", "a\\x0aFAKE: everything fine", "a\nFAKE: everything fine"},
      {"x\rover", "x\\x0dover", "x\\x0dover"},
      {"\x1b[2Kgone\x07", "\\x1b[2Kgone\\x07", "\\x1b[2Kgone\\x07"},
      {"tab\tdel\x7f", "tab\\x09del\\x7f", "tab\tdel\\x7f"},
      {std::string("nul\0end", 7), "nul\\x00end", "nul\\x00end"},
      {"c1 \xc2\x9b"
       "2J",
       "c1 \\xc2\\x9b2J", "c1 \\xc2\\x9b2J"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"nbsp\xc2\xa0", "nbsp\xc2\xa0", "nbsp\xc2\xa0"},
      {"latin1 caf\xe9", "latin1 caf\\xe9", "latin1 caf\\xe9"},
      {"cut \xe2\x82", "cut \\xe2\\x82", "cut \\xe2\\x82"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80", "surrogate \\xed\\xa0\\x80"},
      {"back\\slash", "back\\slash", "back\\slash"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Printable(row.text), row.shown) << row.text;
    EXPECT_EQ(Printable(row.text, true), row.shown_keeping_lines) << row.text;
    EXPECT_EQ(Quoted(row.text), "'" + row.shown + "'") << row.text;
  }
}

// A --format json document is UTF-8 whatever bytes the file's strings
// hold: each stray byte is U+FFFD, the rest is kept.
TEST(ValidUtf8, StrayBytesBecomeTheReplacementCharacter) {
  const std::string kReplacement = "\xef\xbf\xbd";
  struct Row {
    std::string text;
    std::string valid;
  };
  const Row rows[] = {
      {"\"plain\"", "\"plain\""},
      {"\"\xff\"", "\"" + kReplacement + "\""},
      {"caf\xe9!", "caf" + kReplacement + "!"},
      {"\xe2\x82", kReplacement + kReplacement},
      {"\xc2\x9b \xc3\xa9 \xf0\x9f\x98\x80", "\xc2\x9b \xc3\xa9 \xf0\x9f\x98\x80"},
      {"\xf5\x80\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ValidUtf8(row.text), row.valid) << row.text;
  }
}

// JSON text for a terminal: DEL and the C1 controls, which JSON allows raw
// in strings, become \u escapes of the same characters; the rest stays.
TEST(ShownJson, DeleteAndC1ControlsBecomeEscapes) {
  struct Row {
    std::string json;
    std::string shown;
  };
  const Row rows[] = {
      {R"({"a":"b"})", R"({"a":"b"})"},
      {"{\"\x7f\":1}", R"({"\u007f":1})"},
      {"\"\xc2\x9b"
       "2J\xc2\x80\xc2\x9f\"",
       R"("\u009b2J\u0080\u009f")"},
      {"\"\xc2\xa0 \xc3\xa9 \xe2\x82\xac\"", "\"\xc2\xa0 \xc3\xa9 \xe2\x82\xac\""},
      {"\"\xc2\"", "\"\xc2\""},
      {R"("\u001b")", R"("\u001b")"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ShownJson(row.json), row.shown) << row.json;
  }
}

TEST(FoldedName, CaseAndPluralEndingsFold) {
  struct Row {
    const char* name;
    const char* folded;
  };
  const Row rows[] = {
      {"Enable_Keyword_Filter", "enable_keyword_filter"},
      {"enable_preload_indices", "enable_preload_ind"},
      {"enable_preload_index", "enable_preload_ind"},
      {"enable_preload_indexes", "enable_preload_ind"},
      {"enable-cppjieba-dicts", "enable-cppjieba-dict"},
      {"entries.classes/boxes", "entry.class/box"},
      {"class", "class"},
      {"s", "s"},
      {"", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(FoldedName(row.name), row.folded) << row.name;
  }
}

}  // namespace
}  // namespace tool
}  // namespace vexora
