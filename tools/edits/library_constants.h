// The library's header constants (vexora/common.h) as the tool uses them.
// Every file that includes that header builds its own copy of them while
// the program starts; the tool includes it in library_constants.cpp only,
// so that it builds one.
#ifndef VEXORA_TOOLS_EDITS_LIBRARY_CONSTANTS_H_
#define VEXORA_TOOLS_EDITS_LIBRARY_CONSTANTS_H_

#include <json/value.h>

#include <map>
#include <string>

#include "vexora/meminfo.h"

namespace vexora {
namespace tool {

// The figures of `info` that the library reads, by their /proc/meminfo
// names: MemTotal alone, or with `every` the five of them.
Json::Value MemoryFigures(MemInfo& info, bool every);

// The file-type categories: each name and its extension query.
const std::map<std::string, std::string>& FileTypeCategories();

}  // namespace tool
}  // namespace vexora

#endif  // VEXORA_TOOLS_EDITS_LIBRARY_CONSTANTS_H_
