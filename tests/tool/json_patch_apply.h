// Test-only: an RFC 6902 patch applied to a document, so that a test can
// check that a patch the tool prints really turns its "before" into its
// "after". It knows the operations the tool writes (add, remove, replace)
// on objects, and an array only as a whole value.
#ifndef VEXORA_TESTS_TOOL_JSON_PATCH_APPLY_H_
#define VEXORA_TESTS_TOOL_JSON_PATCH_APPLY_H_

#include <json/value.h>

#include <string>
#include <vector>

namespace vexora {
namespace test {

// The steps of RFC 6901 pointer `pointer` ("" is the document itself), or
// false for one that is not a pointer.
inline bool PointerSteps(const std::string& pointer, std::vector<std::string>& steps) {
  steps.clear();
  if (pointer.empty()) return true;
  if (pointer[0] != '/') return false;
  std::string step;
  for (std::size_t i = 1; i < pointer.size(); ++i) {
    const char c = pointer[i];
    if (c == '/') {
      steps.push_back(step);
      step.clear();
    } else if (c == '~') {
      if (i + 1 >= pointer.size() || (pointer[i + 1] != '0' && pointer[i + 1] != '1')) {
        return false;
      }
      step += pointer[++i] == '0' ? '~' : '/';
    } else {
      step += c;
    }
  }
  steps.push_back(step);
  return true;
}

// Applies `patch` to `document`; false, with `why`, at the first operation
// that RFC 6902 would refuse (a remove or replace of a member that is not
// there, an add into a member that is not an object, an unknown op).
inline bool ApplyJsonPatch(const Json::Value& patch, Json::Value& document, std::string& why) {
  if (!patch.isArray()) {
    why = "the patch is not an array";
    return false;
  }
  for (const Json::Value& operation : patch) {
    const std::string op = operation.get("op", "").asString();
    std::vector<std::string> steps;
    if (!operation.isMember("path") || !PointerSteps(operation["path"].asString(), steps)) {
      why = "no pointer in " + operation.toStyledString();
      return false;
    }
    if ((op == "add" || op == "replace") != operation.isMember("value")) {
      why = "a value where there should be none, or none where there should be one";
      return false;
    }
    if (steps.empty()) {
      if (op == "remove") {
        why = "a remove of the document";
        return false;
      }
      document = operation["value"];
      continue;
    }
    Json::Value* parent = &document;
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
      const std::string& step = steps[i];
      if (!parent->isObject() || parent->find(step.data(), step.data() + step.size()) == nullptr) {
        why = "no member '" + step + "' on the way";
        return false;
      }
      parent = parent->demand(step.data(), step.data() + step.size());
    }
    const std::string& last = steps.back();
    if (!parent->isObject()) {
      why = "'" + operation["path"].asString() + "' is not in an object";
      return false;
    }
    const bool there = parent->find(last.data(), last.data() + last.size()) != nullptr;
    if (op == "add") {
      *parent->demand(last.data(), last.data() + last.size()) = operation["value"];
    } else if (op == "replace" && there) {
      *parent->demand(last.data(), last.data() + last.size()) = operation["value"];
    } else if (op == "remove" && there) {
      parent->removeMember(last.data(), last.data() + last.size(), nullptr);
    } else {
      why = "'" + op + "' of '" + operation["path"].asString() + "'";
      return false;
    }
  }
  return true;
}

}  // namespace test
}  // namespace vexora

#endif  // VEXORA_TESTS_TOOL_JSON_PATCH_APPLY_H_
