// get: KEYs of the effective settings, one line each, or one document
// with --format json.
#include <json/value.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/command_table.h"
#include "cli/output.h"
#include "commands/commands.h"
#include "edits/json_pointer.h"
#include "edits/keys.h"
#include "edits/known_keys.h"
#include "edits/load.h"
#include "vexora/json_text.h"

namespace vexora {
namespace tool {
namespace {

struct GetOptions : ReadOptions {
  bool raw = false;        // --raw: strings without their JSON quotes
  bool null = false;       // --null: each printed value ends with NUL, not newline
  bool effective = false;  // --effective: a known setting as the service reads it
  std::optional<std::string> default_value;  // --default VALUE
};

constexpr OptionEntry kGetOptions[] = {
    Include(kReadOptions),
    Flag<&GetOptions::raw>("raw", "print strings without their JSON quotes"),
    Valued<&GetOptions::default_value>("default", "VALUE",
                                       "print VALUE for a KEY that is absent (exit 0)"),
    Flag<&GetOptions::null>("null", "end each value with a NUL byte, not a newline"),
    Flag<&GetOptions::effective>(
        "effective",
        "print a known setting as the service reads it (a boolean), whatever kind the file gives "
        "it"),
};

void PrintValue(const GetOptions& options, const Json::Value& value) {
  std::string text =
      options.raw && value.isString() ? value.asString() : ShownJson(JsonToString(value));
  text += options.null ? '\0' : '\n';
  Print(text);
}

int Get(const CommandLine& line) {
  GetOptions options;
  ParseOptions(line, options);
  // A document has its own way to say what these say in lines.
  if (options.json) {
    const char* given = options.raw                         ? "raw"
                        : options.null                      ? "null"
                        : options.default_value.has_value() ? "default"
                                                            : nullptr;
    if (given != nullptr) {
      throw Usage(std::string("--") + given + " has no meaning with --format json", "get");
    }
  }
  const Json::Value document = LoadSettings(options).effective;
  Json::Value values(Json::arrayValue);
  int status = kExitOk;
  for (std::size_t i = 1; i < line.words.size(); ++i) {
    const std::string& key = line.words[i];
    std::string why;
    const std::vector<std::string> path = KeyPath(key);
    const Json::Value* value = MemberAt(document, path, &why);
    Json::Value entry(Json::objectValue);
    entry["key"] = key;
    if (value != nullptr && options.effective && path.size() == 1 && IsKnownKey(path[0])) {
      entry["value"] = ServiceReads(document, path[0]);
      if (!value->isBool()) {
        // The value printed is the read without a fallback; say what the
        // other reads get.
        const bool fallback = ServiceReadsTheFallback(document, path[0]);
        if (options.json) entry["service_reads_fallback"] = fallback;
        Note(options,
             "note: " + WrongKind(path[0], *value) + "; " + ServiceReadsText(document, path[0]));
      }
    } else if (value != nullptr) {
      entry["value"] = *value;
    }
    if (options.json) {
      if (value == nullptr) {
        entry["absent"] = true;
        Note(options, "no member " + Quoted(key) +
                          (why.empty() ? MissingKeyHint(LookUpMissingKey(key, document))
                                       : " (" + why + ")"));
        status = kExitNotFound;
      }
      values.append(std::move(entry));
    } else if (value != nullptr) {
      PrintValue(options, entry["value"]);
    } else if (options.default_value.has_value()) {
      Print(*options.default_value + (options.null ? '\0' : '\n'));
    } else {
      // One line per KEY, so that a script reading them in order stays in
      // step: an empty one for an absent KEY.
      Print(options.null ? std::string(1, '\0') : std::string("\n"));
      Note(options,
           "no member " + Quoted(key) +
               (why.empty() ? MissingKeyHint(LookUpMissingKey(key, document)) : " (" + why + ")"));
      status = kExitNotFound;
    }
  }
  if (options.json) PrintReport({{"values", values}});
  return status;
}

}  // namespace

// The command table's row of get (cli/command_table.h).
extern const Command kGetCommand = {
    "get",
    "KEY...",
    1,
    kMaxKeys,
    TableOf(kGetOptions),
    "print each KEY of the effective settings as compact JSON on one line "
    "(--raw: strings without quotes); exit status 1 when one is absent, "
    "with an empty line for it (--default VALUE prints VALUE instead)",
    Get,
    nullptr};

}  // namespace tool
}  // namespace vexora
