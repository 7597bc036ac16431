// The spans of ParseJsonSpans, the strict reader's account of where each
// value of a text stands (what the tool's splice edits): hand-made texts
// with the spans they must give, texts it refuses as ParseJson refuses them,
// and, over the JSONTestSuite corpus and the library's renderings of it,
// spans that agree with the document and with the layout of the text.
#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "json_corpus.h"
#include "temp_dir.h"
#include "vexora/json_text.h"

namespace vexora {
namespace {

using test::CorpusFiles;
using test::CorpusPath;
using test::ReadFile;

std::string Bytes(const std::string& text, std::uint32_t begin, std::uint32_t end) {
  return text.substr(begin, end - begin);
}

// A span in words: a member's name and ':', the value's text, where its
// line's indentation stands, and the container's fields.
std::string Describe(const std::string& text, const JsonSpan& span) {
  std::string out;
  if (span.key_end != 0) out += Bytes(text, span.key_begin, span.key_end) + ":";
  out += Bytes(text, span.begin, span.end);
  out += " indent " + std::to_string(span.indent_begin) + "-" + std::to_string(span.indent_end);
  if (span.next != kNoJsonSpan) out += " next " + std::to_string(span.next);
  if (span.kind != 0) out += " count " + std::to_string(span.count);
  if (span.lines) out += " lines";
  return out;
}

std::vector<std::string> DescribeAll(const std::string& text, const std::vector<JsonSpan>& spans) {
  std::vector<std::string> out;
  for (const JsonSpan& span : spans) out.push_back(Describe(text, span));
  return out;
}

TEST(ParseJsonSpans, GivesEachValueItsSpans) {
  const struct Row {
    const char* what;
    std::string text;
    std::vector<std::string> spans;
  } rows[] = {
      {"an empty object", "{}", {"{} indent 0-0 count 0"}},
      {"a scalar document among blanks", "  -1.5e3 \n", {"-1.5e3 indent 0-0"}},
      {"a string document keeps its quotes", R"("a\"b")", {R"("a\"b" indent 0-0)"}},
      {"members on the text's first line, after its leading blanks",
       R"(  {"a": 1, "b": [true, null], "c": {}})",
       {R"({"a": 1, "b": [true, null], "c": {}} indent 0-0 count 3)", R"("a":1 indent 0-2 next 2)",
        R"("b":[true, null] indent 0-2 next 5 count 2)", "true indent 0-2 next 4",
        "null indent 0-2", R"("c":{} indent 0-2 count 0)"}},
      {"the library's layout, nested",
       "{\n    \"a\" : 1,\n    \"b\" : [\n        2,\n        \"x\"\n    ],\n"
       "    \"c\" : {}\n}\n",
       {"{\n    \"a\" : 1,\n    \"b\" : [\n        2,\n        \"x\"\n    ],\n"
        "    \"c\" : {}\n} indent 0-0 count 3 lines",
        "\"a\":1 indent 2-6 next 2",
        "\"b\":[\n        2,\n        \"x\"\n    ] indent 15-19 next 5 count 2 lines",
        "2 indent 27-35 next 4", "\"x\" indent 38-46", "\"c\":{} indent 57-61 count 0"}},
      {"names with escapes, their quotes included",
       R"({"a\"b": 1, "\u00e9\\": "\n", "": 0})",
       {R"({"a\"b": 1, "\u00e9\\": "\n", "": 0} indent 0-0 count 3)",
        R"("a\"b":1 indent 0-0 next 2)", R"("\u00e9\\":"\n" indent 0-0 next 3)",
        R"("":0 indent 0-0)"}},
      {"CRLF line ends and tabs",
       "{\r\n\t\"a\": 1,\r\n\t\"b\": [\r\n\t\t1\r\n\t]\r\n}",
       {"{\r\n\t\"a\": 1,\r\n\t\"b\": [\r\n\t\t1\r\n\t]\r\n} indent 0-0 count 2 lines",
        "\"a\":1 indent 3-4 next 2", "\"b\":[\r\n\t\t1\r\n\t] indent 13-14 count 1 lines",
        "1 indent 22-24"}},
      {"line ends around a member's ':' are the object's, not its value's",
       "{\"a\"\n  :\n  [1, 2], \"b\": 3}",
       {"{\"a\"\n  :\n  [1, 2], \"b\": 3} indent 0-0 count 2 lines",
        "\"a\":[1, 2] indent 0-0 next 4 count 2", "1 indent 9-11 next 3", "2 indent 9-11",
        "\"b\":3 indent 9-11"}},
      {"a second member on a line has that line's indentation",
       "{\n  \"a\": 1, \"b\": 2,\n  \"c\": 3}",
       {"{\n  \"a\": 1, \"b\": 2,\n  \"c\": 3} indent 0-0 count 3 lines",
        "\"a\":1 indent 2-4 next 2", "\"b\":2 indent 2-4 next 3", "\"c\":3 indent 20-22"}},
      {"a comma that starts a line",
       "[1\n  , 2]",
       {"[1\n  , 2] indent 0-0 count 2 lines", "1 indent 0-0 next 2", "2 indent 3-5"}},
      {"empty containers, with blanks and a line end inside",
       "[ [ ], {\n} ]",
       {"[ [ ], {\n} ] indent 0-0 count 2", "[ ] indent 0-0 next 2 count 0",
        "{\n} indent 0-0 count 0 lines"}},
      {"a name held twice has a span each time",
       R"({"a": 1, "a": {"a": 2}})",
       {R"({"a": 1, "a": {"a": 2}} indent 0-0 count 2)", R"("a":1 indent 0-0 next 2)",
        R"("a":{"a": 2} indent 0-0 count 1)", R"("a":2 indent 0-0)"}},
  };
  for (const Row& row : rows) {
    Json::Value document;
    std::vector<JsonSpan> spans;
    std::string error;
    ASSERT_TRUE(ParseJsonSpans(row.text, &document, spans, &error)) << row.what << ": " << error;
    Json::Value strict;
    ASSERT_TRUE(ParseJson(row.text, strict)) << row.what;
    EXPECT_EQ(document, strict) << row.what;
    EXPECT_EQ(DescribeAll(row.text, spans), row.spans) << row.what;
  }
}

TEST(ParseJsonSpans, RefusesWhatParseJsonRefusesWithItsReason) {
  const std::string too_deep =
      std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  for (const std::string& text :
       {std::string(), std::string("  "), std::string(R"({"a": 1,})"), std::string("[01]"),
        std::string(R"({"a" 1})"), std::string(R"(["\ud800"])"), std::string("[1] x"),
        std::string(R"({"a": tru})"), std::string("[1, 2"), std::string("{\"a\": \"\n\"}"),
        too_deep}) {
    std::string expected;
    Json::Value ignored;
    ASSERT_FALSE(ParseJson(text, ignored, &expected)) << text;
    Json::Value document("untouched");
    std::vector<JsonSpan> spans(1);
    spans[0].count = 7;
    std::string error;
    EXPECT_FALSE(ParseJsonSpans(text, &document, spans, &error)) << text;
    EXPECT_EQ(error, expected) << text;
    EXPECT_EQ(document, Json::Value("untouched")) << text;
    ASSERT_EQ(spans.size(), 1u) << text;
    EXPECT_EQ(spans[0].count, 7u) << text << ": a refused text changed the spans";
  }
}

TEST(ParseJsonSpans, TakesTheDeepestNestingTheReaderTakes) {
  const std::string text = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  Json::Value document;
  std::vector<JsonSpan> spans;
  ASSERT_TRUE(ParseJsonSpans(text, &document, spans));
  ASSERT_EQ(spans.size(), static_cast<std::size_t>(kMaxJsonDepth));
  for (std::size_t i = 0; i < spans.size(); ++i) {
    EXPECT_EQ(spans[i].begin, i) << i;
    EXPECT_EQ(spans[i].end, text.size() - i) << i;
    EXPECT_EQ(spans[i].count, i + 1 == spans.size() ? 0u : 1u) << i;
    EXPECT_EQ(spans[i].kind, '[') << i;
  }
}

// The spans of `text`, whose document is `document`, checked against it
// and against the text's own bytes.
class SpanChecker {
 public:
  SpanChecker(const std::string& what, const std::string& text, const std::vector<JsonSpan>& spans)
      : what_(what), text_(text), spans_(spans) {}

  void Check(const Json::Value& document) {
    ASSERT_FALSE(spans_.empty()) << what_;
    const JsonSpan& root = spans_[0];
    EXPECT_EQ(root.indent_begin, 0u) << what_;
    EXPECT_EQ(root.indent_end, 0u) << what_;
    EXPECT_EQ(root.next, kNoJsonSpan) << what_;
    EXPECT_TRUE(Blank(0, root.begin) && Blank(root.end, text_.size()))
        << what_ << ": the document's span leaves out more than blanks";
    EXPECT_EQ(Walk(0, &document), spans_.size()) << what_ << ": spans beyond the document's";
  }

 private:
  bool Blank(std::size_t begin, std::size_t end) const {
    for (std::size_t i = begin; i < end; ++i) {
      const char c = text_[i];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
  }

  // The indentation of the line on which an item starting at `start`
  // stands: the blanks after the last line end before it, or after the
  // text's start.
  void CheckIndent(std::size_t index, std::uint32_t start) const {
    const JsonSpan& span = spans_[index];
    const std::size_t line_end = start == 0 ? std::string::npos : text_.rfind('\n', start - 1);
    const std::size_t line = line_end == std::string::npos ? 0 : line_end + 1;
    std::size_t first = line;
    while (first < start && Blank(first, first + 1)) ++first;
    EXPECT_EQ(span.indent_begin, line) << what_ << ": span " << index;
    EXPECT_EQ(span.indent_end, first) << what_ << ": span " << index;
  }

  // Checks span `index` and those inside it against `value`, the value of
  // the document at its place (null for an earlier member of a name held
  // twice, which the document does not keep); returns the index after them.
  std::size_t Walk(std::size_t index, const Json::Value* value) {
    if (index >= spans_.size()) {
      ADD_FAILURE() << what_ << ": span " << index << " missing";
      return spans_.size();
    }
    const JsonSpan& span = spans_[index];
    EXPECT_TRUE(span.begin < span.end && span.end <= text_.size()) << what_ << ": span " << index;
    Json::Value reread;
    EXPECT_TRUE(ParseJson(Bytes(text_, span.begin, span.end), reread))
        << what_ << ": span " << index << " is no value";
    if (value != nullptr) {
      EXPECT_EQ(reread, *value) << what_ << ": span " << index << " is not the document's value";
    }
    EXPECT_EQ(span.kind, reread.isObject()  ? '{'
                         : reread.isArray() ? '['
                                            : 0)
        << what_ << ": span " << index;
    if (span.kind == 0) {
      EXPECT_EQ(span.count, 0u) << what_ << ": span " << index;
      EXPECT_FALSE(span.lines) << what_ << ": span " << index;
      return index + 1;
    }
    // The values inside, linked from the span after the container's.
    std::size_t after = index + 1;
    std::size_t count = 0;
    std::string direct = Bytes(text_, span.begin + 1, span.end - 1);  // without the values inside
    std::size_t cut = 0;                                              // bytes cut from `direct`
    for (std::size_t child = span.count == 0 ? kNoJsonSpan : index + 1; child != kNoJsonSpan;
         child = spans_[child].next) {
      if (child != after) {
        ADD_FAILURE() << what_ << ": span " << child << " does not follow the values before it";
        return spans_.size();
      }
      const JsonSpan& item = spans_[child];
      const Json::Value* inner = nullptr;
      if (span.kind == '{') {
        EXPECT_EQ(text_[item.key_begin], '"') << what_ << ": span " << child;
        Json::Value name;
        EXPECT_TRUE(ParseJson(Bytes(text_, item.key_begin, item.key_end), name) && name.isString())
            << what_ << ": span " << child << " has no name";
        std::string between = Bytes(text_, item.key_end, item.begin);
        const std::size_t colon = between.find(':');
        EXPECT_TRUE(colon != std::string::npos && Blank(item.key_end, item.key_end + colon) &&
                    Blank(item.key_end + colon + 1, item.begin))
            << what_ << ": span " << child;
        CheckIndent(child, item.key_begin);
        if (value != nullptr && name.isString()) {
          const std::string key = name.asString();
          inner =
              LastMember(child, key) ? value->find(key.data(), key.data() + key.size()) : nullptr;
        }
      } else {
        EXPECT_EQ(item.key_begin, 0u) << what_ << ": span " << child;
        EXPECT_EQ(item.key_end, 0u) << what_ << ": span " << child;
        CheckIndent(child, item.begin);
        if (value != nullptr) inner = &(*value)[static_cast<Json::ArrayIndex>(count)];
      }
      direct.erase(item.begin - span.begin - 1 - cut, item.end - item.begin);
      cut += item.end - item.begin;
      after = Walk(child, inner);
      ++count;
    }
    EXPECT_EQ(span.count, count) << what_ << ": span " << index;
    if (value != nullptr && span.kind == '[') {
      EXPECT_EQ(count, value->size()) << what_;
    }
    EXPECT_EQ(span.lines, direct.find('\n') != std::string::npos)
        << what_ << ": span " << index << ", line ends directly inside";
    return after;
  }

  // Whether the member at `child` is the last of its object with `name`.
  bool LastMember(std::size_t child, const std::string& name) const {
    for (std::size_t m = spans_[child].next; m != kNoJsonSpan; m = spans_[m].next) {
      Json::Value other;
      if (ParseJson(Bytes(text_, spans_[m].key_begin, spans_[m].key_end), other) &&
          other.isString() && other.asString() == name) {
        return false;
      }
    }
    return true;
  }

  const std::string& what_;
  const std::string& text_;
  const std::vector<JsonSpan>& spans_;
};

bool SameSpans(const std::vector<JsonSpan>& a, const std::vector<JsonSpan>& b) {
  return std::equal(
      a.begin(), a.end(), b.begin(), b.end(), [](const JsonSpan& x, const JsonSpan& y) {
        return x.key_begin == y.key_begin && x.key_end == y.key_end && x.begin == y.begin &&
               x.end == y.end && x.indent_begin == y.indent_begin && x.indent_end == y.indent_end &&
               x.next == y.next && x.count == y.count && x.kind == y.kind && x.lines == y.lines;
      });
}

// `text` as ParseJson reads it, and its spans checked; the read of the
// spans alone, without the document, has the same verdict and spans.
void CheckText(const std::string& what, const std::string& text) {
  Json::Value strict;
  std::string strict_error;
  const bool parses = ParseJson(text, strict, &strict_error);
  Json::Value document;
  std::vector<JsonSpan> spans;
  std::string error;
  ASSERT_EQ(ParseJsonSpans(text, &document, spans, &error), parses) << what;
  std::vector<JsonSpan> alone;
  std::string alone_error;
  ASSERT_EQ(ParseJsonSpans(text, nullptr, alone, &alone_error), parses) << what << ", alone";
  if (!parses) {
    EXPECT_EQ(error, strict_error) << what;
    EXPECT_EQ(alone_error, strict_error) << what << ", alone";
    return;
  }
  EXPECT_EQ(document, strict) << what;
  EXPECT_TRUE(SameSpans(alone, spans)) << what << ": the spans alone differ";
  SpanChecker(what, text, spans).Check(document);
}

// Line ends as CRLF, each followed by a tab: the other blanks a file may
// indent with.
std::string WithCrlfAndTabs(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("\r\n\t") : std::string(1, c);
  return out;
}

TEST(ParseJsonSpans, SpansAgreeWithTheDocumentOverTheCorpusAndItsRenderings) {
  std::size_t checked = 0;
  for (const char* prefix : {"y_", "i_", "n_"}) {
    for (const std::string& name : CorpusFiles(prefix)) {
      const std::string text = ReadFile(CorpusPath(name));
      CheckText(name, text);
      Json::Value document;
      if (!ParseJson(text, document)) continue;
      const std::string styled = JsonToStyledString(document);
      CheckText(name + " in the library's layout", styled);
      CheckText(name + " compact", JsonToString(document));
      CheckText(name + " with CRLF and tabs", " \n " + WithCrlfAndTabs(styled));
      ++checked;
    }
  }
  EXPECT_GT(checked, 100u);
}

// A settings-like document of several levels, in the layouts a person may
// give it: the library's, compact, and hand-made ones.
TEST(ParseJsonSpans, SpansAgreeWithTheDocumentInEveryLayout) {
  const std::string text = R"({"index": {"paths": ["/a", "/b\"c"], "depth": 3, "x\u00e9": {}},
  "limits" :{ "files" : 1e3, "list": [[], [1, [2, {"k": null}]], {"k": "v", "k": true}] },
      "flag": false, "": ""
})";
  CheckText("hand-made", text);
  Json::Value document;
  ASSERT_TRUE(ParseJson(text, document));
  CheckText("the library's layout", JsonToStyledString(document));
  CheckText("compact", JsonToString(document));
  CheckText("CRLF and tabs", WithCrlfAndTabs(JsonToStyledString(document)));
}

}  // namespace
}  // namespace vexora
