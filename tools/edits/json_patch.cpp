#include "edits/json_patch.h"

#include <string>
#include <vector>

#include "edits/json_pointer.h"
#include "vexora/json_utils.h"

namespace vexora {
namespace tool {
namespace {

Json::Value Operation(const char* op, const std::vector<std::string>& path) {
  Json::Value operation(Json::objectValue);
  operation["op"] = op;
  operation["path"] = PointerOf(path);
  return operation;
}

// Appends to `patch` what turns `before` into `after`, two values at
// `path` that differ.
void AppendPatch(const Json::Value& before, const Json::Value& after,
                 std::vector<std::string>& path, Json::Value& patch) {
  if (!before.isObject() || !after.isObject()) {
    Json::Value operation = Operation("replace", path);
    operation["value"] = after;
    patch.append(std::move(operation));
    return;
  }
  for (auto it = before.begin(); it != before.end(); ++it) {
    const char* end = nullptr;
    const char* name = it.memberName(&end);
    path.emplace_back(name, end);
    const Json::Value* now = after.find(name, end);
    if (now == nullptr) {
      patch.append(Operation("remove", path));
    } else if (!JsonValuesEqual(*it, *now)) {
      AppendPatch(*it, *now, path, patch);
    }
    path.pop_back();
  }
  for (auto it = after.begin(); it != after.end(); ++it) {
    const char* end = nullptr;
    const char* name = it.memberName(&end);
    if (before.find(name, end) != nullptr) continue;
    path.emplace_back(name, end);
    Json::Value operation = Operation("add", path);
    operation["value"] = *it;
    patch.append(std::move(operation));
    path.pop_back();
  }
}

}  // namespace

Json::Value JsonPatch(const Json::Value& before, const Json::Value& after) {
  Json::Value patch(Json::arrayValue);
  if (!JsonValuesEqual(before, after)) {
    std::vector<std::string> path;
    AppendPatch(before, after, path, patch);
  }
  return patch;
}

}  // namespace tool
}  // namespace vexora
