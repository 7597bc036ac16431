// The JSON utilities: the strict reader, typed member access (and its
// failure path), the change merge and the array conversions.
#include <json/reader.h>
#include <json/writer.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "vexora/error.h"
#include "vexora/json_text.h"
#include "vexora/json_utils.h"

namespace vexora {
namespace bench {
namespace {

// --- Typed member access ----------------------------------------------------

template <typename T>
void RegisterGetJsonValue(const char* type, const char* key, int keys) {
  for (const bool required : {true, false}) {
    const std::string name = std::string("GetJsonValue<") + type + ">/" +
                             (required ? "required" : "optional") + "/keys:" + std::to_string(keys);
    RegisterPair(
        name,
        [keys, key, required](benchmark::State& state) {
          const Json::Value& doc = LoadedDocument(keys);
          const std::string name = key;
          T out{};
          for (auto _ : state) {
            GetJsonValue(out, doc, name, required);
            benchmark::DoNotOptimize(out);
          }
        },
        [keys, key](benchmark::State& state) {
          const Json::Value& doc = LoadedDocument(keys);
          const std::string name = key;
          T out{};
          for (auto _ : state) {
            const Json::Value* member = doc.find(name.data(), name.data() + name.size());
            if (member != nullptr && member->isConvertibleTo(kKind<T>)) out = As<T>(*member);
            benchmark::DoNotOptimize(out);
          }
        },
        benchmark::kNanosecond);
  }
}

// A required member that is missing: the reason carries the whole object's
// JSON text, so the cost is writing that text.
void RegisterGetJsonValueThrow(int keys) {
  RegisterPair(
      "GetJsonValue<int>/throw/keys:" + std::to_string(keys),
      [keys](benchmark::State& state) {
        const Json::Value& doc = FlatDocument(keys);
        const std::string name = kMissingKey;
        int out = 0;
        for (auto _ : state) {
          try {
            GetJsonValue(out, doc, name, true);
          } catch (const Error& e) {
            benchmark::DoNotOptimize(e.what());
          }
        }
      },
      [keys](benchmark::State& state) {
        const Json::Value& doc = FlatDocument(keys);
        const std::string name = kMissingKey;
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        builder["emitUTF8"] = true;
        const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
        for (auto _ : state) {
          try {
            if (doc.find(name.data(), name.data() + name.size()) == nullptr) {
              std::ostringstream text;
              writer->write(doc, &text);
              throw std::runtime_error("Missing property: " + name + ", data=" + text.str());
            }
          } catch (const std::runtime_error& e) {
            benchmark::DoNotOptimize(e.what());
          }
        }
      },
      benchmark::kMicrosecond);
}

// --- Change merge -----------------------------------------------------------

std::string Name(char prefix, int i) {
  char name[8];
  static_cast<void>(std::snprintf(name, sizeof name, "%c%02d", prefix, i));
  return name;
}

// 50 x 50 x 40 = 100 000 leaves, three levels deep.
Json::Value NestedDocument() {
  Json::Value doc(Json::objectValue);
  for (int a = 0; a < 50; ++a) {
    Json::Value& level1 = doc[Name('a', a)];
    for (int b = 0; b < 50; ++b) {
      Json::Value& level2 = level1[Name('b', b)];
      for (int c = 0; c < 40; ++c) {
        level2[Name('c', c)] = a * 10000 + b * 100 + c;
      }
    }
  }
  return doc;
}

// 1 000 leaf replacements spread over the tree (10 x 10 x 10 distinct
// paths). Applying it again leaves the document as it is, so every
// iteration does the same work.
Json::Value ChangeSet() {
  Json::Value changes(Json::objectValue);
  for (int i = 0; i < 1000; ++i) {
    const int a = (i % 10) * 5, b = (i / 10 % 10) * 5, c = (i / 100) * 4;
    changes[Name('a', a)][Name('b', b)][Name('c', c)] = "changed";
  }
  return changes;
}

// The same merge written directly: one demand() per member, no key copies.
void MergeDirect(Json::Value& target, const Json::Value& changes) {
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    const char* end = nullptr;
    const char* begin = it.memberName(&end);
    if (it->isNull()) {
      target.removeMember(begin, end, nullptr);
    } else if (it->isObject()) {
      MergeDirect(*target.demand(begin, end), *it);
    } else {
      *target.demand(begin, end) = *it;
    }
  }
}

void RegisterApplyChanges() {
  RegisterPair(
      "JsonApplyChanges/changes:1000/members:100000",
      [](benchmark::State& state) {
        Json::Value doc = NestedDocument();
        const Json::Value changes = ChangeSet();
        JsonApplyChanges(doc, changes);
        for (auto _ : state) {
          JsonApplyChanges(doc, changes);
          benchmark::DoNotOptimize(&doc);
        }
      },
      [](benchmark::State& state) {
        Json::Value doc = NestedDocument();
        const Json::Value changes = ChangeSet();
        MergeDirect(doc, changes);
        for (auto _ : state) {
          MergeDirect(doc, changes);
          benchmark::DoNotOptimize(&doc);
        }
      },
      benchmark::kMicrosecond);
}

// --- Array conversion -------------------------------------------------------

std::vector<std::string> Strings(int n) {
  std::vector<std::string> values;
  values.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    char text[48];
    static_cast<void>(std::snprintf(text, sizeof text, "/volume1/share/file-%06d.txt", i));
    values.emplace_back(text);
  }
  return values;
}

void RegisterArrays(int n) {
  const std::string size = "/strings:" + std::to_string(n);
  RegisterPair(
      "Vec2JsonArr" + size,
      [n](benchmark::State& state) {
        const std::vector<std::string> values = Strings(n);
        for (auto _ : state) {
          benchmark::DoNotOptimize(Vec2JsonArr(values));
        }
      },
      [n](benchmark::State& state) {
        const std::vector<std::string> values = Strings(n);
        for (auto _ : state) {
          Json::Value array(Json::arrayValue);
          for (const std::string& value : values) array.append(Json::Value(value));
          benchmark::DoNotOptimize(array);
        }
      },
      benchmark::kMillisecond);
  RegisterPair(
      "JsonArr2Vec" + size,
      [n](benchmark::State& state) {
        const Json::Value array = Vec2JsonArr(Strings(n));
        for (auto _ : state) {
          benchmark::DoNotOptimize(JsonArr2Vec<std::string>(array));
        }
      },
      [n](benchmark::State& state) {
        const Json::Value array = Vec2JsonArr(Strings(n));
        for (auto _ : state) {
          std::vector<std::string> values;
          values.reserve(array.size());
          for (const Json::Value& element : array) {
            if (element.isConvertibleTo(Json::stringValue)) values.push_back(element.asString());
          }
          benchmark::DoNotOptimize(values);
        }
      },
      benchmark::kMillisecond);
}

// --- The strict reader -------------------------------------------------------

// ParseJson on a text in the library's layout, next to jsoncpp's strict
// reader on the same text; and ParseJsonSpans next to ParseJson, which is
// what the spans add to the same pass, with the document and without it
// (the splice's read: the same checks, no tree).
void RegisterParse(const std::string& label, const std::function<Json::Value()>& make) {
  const auto text = std::make_shared<std::string>();
  const auto made = [text, make]() -> const std::string& {
    if (text->empty()) *text = JsonToStyledString(make());
    return *text;
  };
  const BenchFn parse_json = [made](benchmark::State& state) {
    const std::string& bytes = made();
    for (auto _ : state) {
      Json::Value document;
      if (!ParseJson(bytes, document)) state.SkipWithError("the text does not parse");
      benchmark::DoNotOptimize(document);
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
  };
  RegisterPair(
      "ParseJson/" + label, parse_json,
      [made](benchmark::State& state) {
        const std::string& bytes = made();
        Json::CharReaderBuilder builder;
        Json::CharReaderBuilder::strictMode(&builder.settings_);
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        for (auto _ : state) {
          Json::Value document;
          if (!reader->parse(bytes.data(), bytes.data() + bytes.size(), &document, nullptr)) {
            state.SkipWithError("jsoncpp does not parse the text");
          }
          benchmark::DoNotOptimize(document);
        }
      },
      benchmark::kMillisecond);
  RegisterPair(
      "ParseJsonSpans/" + label,
      [made](benchmark::State& state) {
        const std::string& bytes = made();
        for (auto _ : state) {
          Json::Value document;
          std::vector<JsonSpan> spans;
          if (!ParseJsonSpans(bytes, &document, spans)) {
            state.SkipWithError("the text does not parse");
          }
          benchmark::DoNotOptimize(document);
          benchmark::DoNotOptimize(spans.data());
        }
        state.counters["bytes"] = static_cast<double>(bytes.size());
      },
      parse_json, benchmark::kMillisecond);
  RegisterPair(
      "ParseJsonSpans/alone/" + label,
      [made](benchmark::State& state) {
        const std::string& bytes = made();
        for (auto _ : state) {
          std::vector<JsonSpan> spans;
          if (!ParseJsonSpans(bytes, nullptr, spans))
            state.SkipWithError("the text does not parse");
          benchmark::DoNotOptimize(spans.data());
        }
        state.counters["bytes"] = static_cast<double>(bytes.size());
      },
      parse_json, benchmark::kMillisecond);
}

}  // namespace

void RegisterJsonBenchmarks() {
  RegisterParse("size:1MB", [] { return FlatDocument(31000); });
  RegisterParse("size:10MB", [] { return FlatDocument(310000); });
  RegisterParse("nested:100000", NestedDocument);
  for (const int keys : kDocumentSizes) {
    RegisterGetJsonValue<bool>("bool", kBoolKey, keys);
    RegisterGetJsonValue<int>("int", kIntKey, keys);
    RegisterGetJsonValue<std::string>("std::string", kStringKey, keys);
  }
  RegisterGetJsonValueThrow(1000);
  RegisterApplyChanges();
  RegisterArrays(100000);
}

}  // namespace bench
}  // namespace vexora
