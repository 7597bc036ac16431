// categories: the file-type categories and their extension queries,
// without the settings file.
#include <json/value.h>

#include <string>

#include "cli/output.h"
#include "commands/commands.h"
#include "vexora/common.h"
#include "vexora/json_text.h"

namespace vexora {
namespace tool {

int Categories(const Options& options) {
  if (options.words.size() == 1) {
    Json::Value result(Json::objectValue);
    for (const auto& [name, query] : FILE_TYPE_CATEGORIES) {
      result[name] = query;
    }
    Print(JsonToStyledString(result));
    return kExitOk;
  }
  const std::string& name = options.words[1];
  const auto found = FILE_TYPE_CATEGORIES.find(name);
  if (found == FILE_TYPE_CATEGORIES.end()) {
    std::string known;
    for (const auto& category : FILE_TYPE_CATEGORIES) {
      known += (known.empty() ? "" : ", ") + category.first;
    }
    throw Failure{kExitNotFound, "no category " + Quoted(name) + " (known: " + known + ")"};
  }
  Print(found->second + "\n");
  return kExitOk;
}

}  // namespace tool
}  // namespace vexora
