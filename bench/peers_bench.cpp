// The peer JSON libraries side by side with the store: for every Load and
// Save figure, the same work done by RapidJSON, simdjson and nlohmann/json,
// each registered as another floor ("NAME/floor:rapidjson", ...), so that
// bench/report.py prints every ratio from one run.
//
// Load: one read of the file into a fresh buffer and a parse into the
// library's own document (what a process that loads its settings once
// does). Save: the library's rendering of the same document, indented
// where the library can indent (simdjson cannot: its compact text), and
// the same crash-safe I/O as the store's floor.
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <simdjson.h>
#include <nlohmann/json.hpp>

#include <string>

#include "bench_support.h"
#include "vexora/json_io.h"

namespace vexora {
namespace bench {
namespace {

std::string LoadName(int keys) { return "Load/keys:" + std::to_string(keys); }
std::string SaveName(int keys) { return "Save/keys:" + std::to_string(keys); }

benchmark::TimeUnit UnitFor(int keys) {
  return keys >= 1000 ? benchmark::kMillisecond : benchmark::kMicrosecond;
}

// A peer's load: one read of the file and a parse into its own document,
// which `parse` does; it returns false when it refused the text.
template <typename Parse>
void AddLoadPeer(int keys, const char* peer, Parse parse) {
  AddFloor(
      LoadName(keys), peer,
      [keys, peer, parse](benchmark::State& state) {
        const std::string& path = FlatDocumentFile(keys);
        for (auto _ : state) {
          if (!parse(path)) {
            state.SkipWithError((std::string(peer) + " refused the file").c_str());
            break;
          }
        }
      },
      UnitFor(keys));
}

void RegisterLoadPeers(int keys) {
  AddLoadPeer(keys, "rapidjson", [](const std::string& path) {
    const FileBytes bytes = ReadOnce(path);
    rapidjson::Document document;
    document.Parse(bytes.data.get(), bytes.size);
    benchmark::DoNotOptimize(&document);
    return !document.HasParseError();
  });
  AddLoadPeer(keys, "simdjson", [](const std::string& path) {
    simdjson::padded_string text;
    if (simdjson::padded_string::load(path).get(text) != simdjson::SUCCESS) return false;
    simdjson::dom::parser parser;
    simdjson::dom::element document;
    const bool parsed = parser.parse(text).get(document) == simdjson::SUCCESS;
    benchmark::DoNotOptimize(&document);
    return parsed;
  });
  AddLoadPeer(keys, "nlohmann", [](const std::string& path) {
    const FileBytes bytes = ReadOnce(path);
    const nlohmann::json document = nlohmann::json::parse(
        bytes.data.get(), bytes.data.get() + bytes.size, nullptr, /*allow_exceptions=*/false);
    benchmark::DoNotOptimize(&document);
    return !document.is_discarded();
  });
}

void RegisterSavePeers(int keys) {
  const std::string name = SaveName(keys);
  AddFloor(
      name, "rapidjson",
      [keys](benchmark::State& state) {
        const std::string dir = MakeSubdir("save-rapidjson-" + std::to_string(keys));
        const std::string source = JsonToString(FlatDocument(keys));
        rapidjson::Document document;
        document.Parse(source.c_str(), source.size());
        for (auto _ : state) {
          rapidjson::StringBuffer buffer;
          rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
          writer.SetIndent(' ', 4);
          document.Accept(writer);
          if (!WriteDurably(dir, std::string(buffer.GetString(), buffer.GetSize()) + "\n")) {
            state.SkipWithError("write failed");
            break;
          }
        }
      },
      UnitFor(keys));
  AddFloor(
      name, "simdjson",
      [keys](benchmark::State& state) {
        const std::string dir = MakeSubdir("save-simdjson-" + std::to_string(keys));
        const simdjson::padded_string source(JsonToString(FlatDocument(keys)));
        simdjson::dom::parser parser;
        simdjson::dom::element document;
        if (parser.parse(source).get(document) != simdjson::SUCCESS) {
          state.SkipWithError("simdjson refused the document");
          return;
        }
        for (auto _ : state) {
          if (!WriteDurably(dir, simdjson::to_string(document) + "\n")) {
            state.SkipWithError("write failed");
            break;
          }
        }
      },
      UnitFor(keys));
  AddFloor(
      name, "nlohmann",
      [keys](benchmark::State& state) {
        const std::string dir = MakeSubdir("save-nlohmann-" + std::to_string(keys));
        const nlohmann::json document = nlohmann::json::parse(JsonToString(FlatDocument(keys)));
        for (auto _ : state) {
          if (!WriteDurably(dir, document.dump(4) + "\n")) {
            state.SkipWithError("write failed");
            break;
          }
        }
      },
      UnitFor(keys));
}

}  // namespace

void RegisterPeerBenchmarks() {
  for (const int keys : kDocumentSizes) {
    RegisterLoadPeers(keys);
    RegisterSavePeers(keys);
  }
}

}  // namespace bench
}  // namespace vexora
