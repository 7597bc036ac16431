// defaults: the default document this machine gets; the settings file is
// not read, so a broken one hides nothing of what the defaults are.
#include <json/value.h>

#include <memory>

#include "cli/command_table.h"
#include "cli/output.h"
#include "commands/commands.h"
#include "edits/library_constants.h"
#include "edits/load.h"
#include "vexora/json_text.h"
#include "vexora/meminfo.h"
#include "vexora/settings.h"

namespace vexora {
namespace tool {

namespace {

// The default document, from one reading of the memory figures and without
// loading the settings file: a broken file must not hide what the defaults
// are.
int Defaults(const CommandLine& line) {
  GlobalOptions options;
  ParseOptions(line, options);
  const std::shared_ptr<MemInfo> info = ReadMemInfo(options);
  Json::Value result = MemoryFigures(*info, false);
  result["defaults"] = settings::Settings::DefaultDocument(*info);
  Print(JsonToStyledString(result));
  return kExitOk;
}

}  // namespace

// The command table's row of defaults (cli/command_table.h).
extern const Command kDefaultsCommand = {
    "defaults",
    "",
    0,
    0,
    {},
    "print, as JSON, the defaults this machine gets and the MemTotal figure "
    "(kB) that decided them",
    Defaults,
    nullptr};

}  // namespace tool
}  // namespace vexora
