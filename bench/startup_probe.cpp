// A process that links libvexorasettings and does only what its argument
// asks, to time the pieces of the tool's start-up one by one:
//   vexora_startup_probe exit            loader and static initialisers only
//   vexora_startup_probe meminfo [PATH]  plus one memory-information snapshot
//   vexora_startup_probe load FILE       plus a whole store load of FILE
// It includes no header with constants of its own (vexora/common.h), so the
// static initialisers that run are the libraries' alone.
#include <cstdio>
#include <cstring>
#include <string>

#include "vexora/meminfo.h"
#include "vexora/settings.h"

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "exit";
  if (std::strcmp(mode, "exit") == 0) {
    return 0;
  }
  if (std::strcmp(mode, "meminfo") == 0) {
    const auto info = argc > 2 ? vexora::newClassInit<vexora::MemInfo>(std::string(argv[2]))
                               : vexora::newClassInit<vexora::MemInfo>();
    return info->GetMemInfoSize("MemTotal") > 0 ? 0 : 1;
  }
  if (std::strcmp(mode, "load") == 0 && argc > 2) {
    const vexora::settings::Settings store(argv[2], vexora::MemInfo::kDefaultPath);
    return store.Get<bool>(vexora::settings::kEnableKeywordFilter) ? 0 : 1;
  }
  static_cast<void>(
      std::fprintf(stderr, "usage: vexora_startup_probe exit | meminfo [PATH] | load FILE\n"));
  return 2;
}
