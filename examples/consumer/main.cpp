// A small program of the Vexora package: it reads a setting through the
// settings store, merges a change set into a copy of the settings and asks
// whether free memory suffices.
//
// Usage: vexora-consumer [SETTINGS_FILE [MEMINFO_FILE]]
// (defaults: the package's settings file and /proc/meminfo).
#include <vexora/common.h>
#include <vexora/error.h>
#include <vexora/json_io.h>
#include <vexora/json_utils.h>
#include <vexora/meminfo.h>
#include <vexora/settings.h>

#include <cstdio>
#include <memory>
#include <string>

int main(int argc, char** argv) {
  const std::string settings_path = argc > 1 ? argv[1] : vexora::settings::kSettingsPath;
  const std::string meminfo_path = argc > 2 ? argv[2] : vexora::MemInfo::kDefaultPath;
  try {
    // The package's programs use Settings::Instance(); a store of its own
    // lets this example work on any file.
    vexora::settings::Settings store(settings_path, meminfo_path);
    const bool preload = store.Get<bool>(vexora::settings::kEnablePreloadIndices);
    std::printf("enable_preload_indices: %s\n", preload ? "true" : "false");

    // null deletes a member, an object merges, anything else replaces.
    Json::Value changes;
    vexora::ParseJson(R"({"enable_keyword_filter": null, "limits": {"depth": 3}})", changes);
    Json::Value document = store.GetData();
    vexora::JsonApplyChanges(document, changes);
    std::printf("changed: %s\n", vexora::JsonToString(document).c_str());

    const std::shared_ptr<vexora::MemInfo> info =
        vexora::newClassInit<vexora::MemInfo>(meminfo_path);
    std::printf("MemTotal: %lld kB, memory sufficient: %s\n",
                info->GetMemInfoSize(vexora::MEMINFO_MEMTOTAL),
                info->IsMemorySufficient() ? "yes" : "no");
  } catch (const vexora::Error& error) {
    std::fprintf(stderr, "vexora-consumer: %s\n", error.message());
    return 1;
  }
  return 0;
}
