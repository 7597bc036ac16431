#include "edits/library_constants.h"

#include <json/value.h>

#include <map>
#include <string>

#include "vexora/common.h"
#include "vexora/meminfo.h"

namespace vexora {
namespace tool {

Json::Value MemoryFigures(MemInfo& info, bool every) {
  Json::Value figures(Json::objectValue);
  for (const std::string* name : {&MEMINFO_MEMTOTAL, &MEMINFO_MEMFREE, &MEMINFO_CACHED,
                                  &MEMINFO_SWAPTOTAL, &MEMINFO_SWAPFREE}) {
    figures[*name] = Json::Int64{info.GetMemInfoSize(*name)};
    if (!every) break;
  }
  return figures;
}

const std::map<std::string, std::string>& FileTypeCategories() { return FILE_TYPE_CATEGORIES; }

}  // namespace tool
}  // namespace vexora
