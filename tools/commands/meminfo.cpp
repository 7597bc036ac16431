// meminfo: the memory figures the library reads, without the settings
// file.
#include <json/value.h>

#include <memory>
#include <string>

#include "cli/output.h"
#include "commands/commands.h"
#include "edits/load.h"
#include "vexora/common.h"
#include "vexora/json_text.h"
#include "vexora/meminfo.h"

namespace vexora {
namespace tool {

int Meminfo(const Options& options) {
  const std::shared_ptr<MemInfo> info = ReadMemInfo(options);
  Json::Value result(Json::objectValue);
  for (const std::string* name : {&MEMINFO_MEMTOTAL, &MEMINFO_MEMFREE, &MEMINFO_CACHED,
                                  &MEMINFO_SWAPTOTAL, &MEMINFO_SWAPFREE}) {
    result[*name] = Json::Int64{info->GetMemInfoSize(*name)};
  }
  result["sufficient"] = info->IsMemorySufficient();
  Print(JsonToStyledString(result));
  return kExitOk;
}

}  // namespace tool
}  // namespace vexora
