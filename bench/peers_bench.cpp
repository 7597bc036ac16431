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

std::string LoadName(const FileCase& c) { return std::string("Load/") + c.label; }
std::string SaveName(const FileCase& c) { return std::string("Save/") + c.label; }

benchmark::TimeUnit UnitFor(const FileCase& c) {
  return c.keys >= 30000 ? benchmark::kMillisecond : benchmark::kMicrosecond;
}

// A peer's load: one read of the file and a parse into its own document,
// which `parse` does; it returns false when it refused the text.
template <typename Parse>
void AddLoadPeer(const FileCase& c, const char* peer, Parse parse) {
  AddFloor(
      LoadName(c), peer,
      [c, peer, parse](benchmark::State& state) {
        const std::string& path = CaseFile(c);
        for (auto _ : state) {
          if (!parse(path)) {
            state.SkipWithError((std::string(peer) + " refused the file").c_str());
            break;
          }
        }
      },
      UnitFor(c));
}

void RegisterLoadPeers(const FileCase& c) {
  AddLoadPeer(c, "rapidjson", [](const std::string& path) {
    const FileBytes bytes = ReadOnce(path);
    rapidjson::Document document;
    document.Parse(bytes.data.get(), bytes.size);
    benchmark::DoNotOptimize(&document);
    return !document.HasParseError();
  });
  AddLoadPeer(c, "simdjson", [](const std::string& path) {
    simdjson::padded_string text;
    if (simdjson::padded_string::load(path).get(text) != simdjson::SUCCESS) return false;
    simdjson::dom::parser parser;
    simdjson::dom::element document;
    const bool parsed = parser.parse(text).get(document) == simdjson::SUCCESS;
    benchmark::DoNotOptimize(&document);
    return parsed;
  });
  AddLoadPeer(c, "nlohmann", [](const std::string& path) {
    const FileBytes bytes = ReadOnce(path);
    const nlohmann::json document = nlohmann::json::parse(
        bytes.data.get(), bytes.data.get() + bytes.size, nullptr, /*allow_exceptions=*/false);
    benchmark::DoNotOptimize(&document);
    return !document.is_discarded();
  });
}

void RegisterSavePeers(const FileCase& c) {
  const std::string name = SaveName(c);
  const std::string tag = std::to_string(&c - kFileCases);
  AddFloor(
      name, "rapidjson",
      [c, tag](benchmark::State& state) {
        const std::string dir = MakeSubdir("save-rapidjson-" + tag);
        const std::string source = JsonToString(CaseDocument(c));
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
      UnitFor(c));
  AddFloor(
      name, "simdjson",
      [c, tag](benchmark::State& state) {
        const std::string dir = MakeSubdir("save-simdjson-" + tag);
        const simdjson::padded_string source(JsonToString(CaseDocument(c)));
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
      UnitFor(c));
  AddFloor(
      name, "nlohmann",
      [c, tag](benchmark::State& state) {
        const std::string dir = MakeSubdir("save-nlohmann-" + tag);
        const nlohmann::json document = nlohmann::json::parse(JsonToString(CaseDocument(c)));
        for (auto _ : state) {
          if (!WriteDurably(dir, document.dump(4) + "\n")) {
            state.SkipWithError("write failed");
            break;
          }
        }
      },
      UnitFor(c));
}

}  // namespace

void RegisterPeerBenchmarks() {
  for (const FileCase& c : kFileCases) {
    RegisterLoadPeers(c);
    RegisterSavePeers(c);
  }
}

}  // namespace bench
}  // namespace vexora
