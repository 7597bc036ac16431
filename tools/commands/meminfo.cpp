// meminfo: the memory figures the library reads, without the settings
// file.
#include <json/value.h>

#include <memory>
#include <string>

#include "cli/command_table.h"
#include "cli/output.h"
#include "commands/commands.h"
#include "edits/library_constants.h"
#include "edits/load.h"
#include "vexora/json_text.h"
#include "vexora/meminfo.h"

namespace vexora {
namespace tool {

namespace {

int Meminfo(const CommandLine& line) {
  GlobalOptions options;
  ParseOptions(line, options);
  const std::shared_ptr<MemInfo> info = ReadMemInfo(options);
  Json::Value result = MemoryFigures(*info, true);
  result["sufficient"] = info->IsMemorySufficient();
  Print(JsonToStyledString(result));
  return kExitOk;
}

}  // namespace

// The command table's row of meminfo (cli/command_table.h).
extern const Command kMeminfoCommand = {
    "meminfo",
    "",
    0,
    0,
    {},
    "print, as JSON, the five memory figures the library reads (kB) and "
    "whether free memory suffices",
    Meminfo,
    nullptr};

}  // namespace tool
}  // namespace vexora
