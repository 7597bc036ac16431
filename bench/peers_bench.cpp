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

#include <functional>
#include <memory>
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

// A peer's save: `prepare` turns the document's compact text into the
// peer's own document, outside the timing, and returns what renders it (an
// empty function when the peer refused the text); each iteration renders
// and writes with the same crash-safe I/O as the store's floor.
template <typename Prepare>
void AddSavePeer(const FileCase& c, const char* peer, Prepare prepare) {
  const std::string dir_name = std::string("save-") + peer + "-" + std::to_string(&c - kFileCases);
  AddFloor(
      SaveName(c), peer,
      [c, peer, prepare, dir_name](benchmark::State& state) {
        const std::string dir = MakeSubdir(dir_name);
        const std::function<std::string()> render = prepare(JsonToString(CaseDocument(c)));
        if (!render) {
          state.SkipWithError((std::string(peer) + " refused the document").c_str());
          return;
        }
        for (auto _ : state) {
          if (!WriteDurably(dir, render() + "\n")) {
            state.SkipWithError("write failed");
            break;
          }
        }
      },
      UnitFor(c));
}

void RegisterSavePeers(const FileCase& c) {
  using Render = std::function<std::string()>;
  AddSavePeer(c, "rapidjson", [](const std::string& source) -> Render {
    auto document = std::make_shared<rapidjson::Document>();
    document->Parse(source.c_str(), source.size());
    if (document->HasParseError()) return {};
    return [document] {
      rapidjson::StringBuffer buffer;
      rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
      writer.SetIndent(' ', 4);
      document->Accept(writer);
      return std::string(buffer.GetString(), buffer.GetSize());
    };
  });
  AddSavePeer(c, "simdjson", [](const std::string& source) -> Render {
    // The element points into the parser, which must outlive it.
    struct Parsed {
      simdjson::padded_string text;
      simdjson::dom::parser parser;
      simdjson::dom::element document;
    };
    auto parsed = std::make_shared<Parsed>();
    parsed->text = simdjson::padded_string(source);
    if (parsed->parser.parse(parsed->text).get(parsed->document) != simdjson::SUCCESS) {
      return {};
    }
    return [parsed] { return simdjson::to_string(parsed->document); };
  });
  AddSavePeer(c, "nlohmann", [](const std::string& source) -> Render {
    auto document = std::make_shared<const nlohmann::json>(nlohmann::json::parse(source));
    return [document] { return document->dump(4); };
  });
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
