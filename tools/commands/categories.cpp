// categories: the file-type categories and their extension queries,
// without the settings file.
#include <json/value.h>

#include <string>

#include "cli/command_table.h"
#include "cli/output.h"
#include "commands/commands.h"
#include "edits/library_constants.h"
#include "vexora/json_text.h"

namespace vexora {
namespace tool {

namespace {

int Categories(const CommandLine& line) {
  GlobalOptions options;
  ParseOptions(line, options);
  if (line.words.size() == 1) {
    Json::Value result(Json::objectValue);
    for (const auto& [name, query] : FileTypeCategories()) {
      result[name] = query;
    }
    Print(JsonToStyledString(result));
    return kExitOk;
  }
  const std::string& name = line.words[1];
  const auto found = FileTypeCategories().find(name);
  if (found == FileTypeCategories().end()) {
    std::string known;
    for (const auto& category : FileTypeCategories()) {
      known += (known.empty() ? "" : ", ") + category.first;
    }
    throw Failure{kExitNotFound, "no category " + Quoted(name) + " (known: " + known + ")"};
  }
  Print(found->second + "\n");
  return kExitOk;
}

}  // namespace

// The command table's row of categories (cli/command_table.h).
extern const Command kCategoriesCommand = {
    "categories",
    "[NAME]",
    0,
    1,
    {},
    "print every file-type category with its extension query as JSON, or "
    "the query of category NAME as one line",
    Categories,
    nullptr};

}  // namespace tool
}  // namespace vexora
