#include "edits/known_keys.h"

#include <algorithm>
#include <utility>

#include "cli/output.h"
#include "edits/json_pointer.h"
#include "vexora/json_utils.h"
#include "vexora/settings.h"

namespace vexora {
namespace tool {
namespace {

const char* KindName(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      return "null";
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
      return "a number";
    case Json::stringValue:
      return "a string";
    case Json::booleanValue:
      return "a boolean";
    case Json::arrayValue:
      return "an array";
    case Json::objectValue:
      return "an object";
  }
  return "a value";
}

const Json::Value* MemberOf(const Json::Value& document, const std::string& key) {
  return document.find(key.data(), key.data() + key.size());
}

}  // namespace

const std::vector<std::string>& KnownKeys() {
  static const std::vector<std::string> keys = {settings::kEnableCppjiebaDict,
                                                settings::kEnableKeywordFilter,
                                                settings::kEnablePreloadIndices};
  return keys;
}

bool IsKnownKey(const std::string& key) {
  const std::vector<std::string>& known = KnownKeys();
  return std::find(known.begin(), known.end(), key) != known.end();
}

std::string WrongKind(const std::string& key, const Json::Value& value) {
  return Quoted(key) + " takes a boolean (true or false), not " + KindName(value);
}

bool ServiceReads(const Json::Value& document, const std::string& key) {
  bool value = false;  // what Settings::Get<bool> starts from
  GetJsonValue(value, document, key, false);
  return value;
}

bool ServiceReadsTheFallback(const Json::Value& document, const std::string& key) {
  const Json::Value* value = document.isObject() ? MemberOf(document, key) : nullptr;
  return value != nullptr && (value->isNull() || !isJsonType<bool>(*value));
}

std::string ServiceReadsText(const Json::Value& document, const std::string& key) {
  const std::string reads =
      std::string("the service reads ") + (ServiceReads(document, key) ? "true" : "false");
  return reads + (ServiceReadsTheFallback(document, key)
                      ? ", or the fallback where it reads with one"
                      : ", with a fallback or without");
}

std::string WrongKindRead(const std::string& key, const Json::Value& document) {
  return WrongKind(key, document[key]) + "; " + ServiceReadsText(document, key);
}

std::string BooleanWordHint(const std::string& key) {
  std::vector<std::string> path;
  std::string error;
  if (!ParseKey(key, path, error) || path.size() != 1 || !IsKnownKey(path[0])) return "";
  return Quoted(path[0]) + " takes a boolean: true or false";
}

void CheckKnownKind(const std::string& key, const Json::Value& value) {
  if (IsKnownKey(key) && !value.isBool()) {
    throw Failure{kExitUsage, WrongKind(key, value)};
  }
}

std::vector<std::string> KnownKindProblems(const Json::Value& document) {
  std::vector<std::string> problems;
  for (const std::string& key : KnownKeys()) {
    const Json::Value* value = MemberOf(document, key);
    if (value != nullptr && !value->isBool()) problems.push_back(WrongKind(key, *value));
  }
  return problems;
}

int ChangeKeepingKnownKinds(Json::Value& document, const DocumentChange& change) {
  std::vector<std::pair<bool, Json::Value>> before;
  for (const std::string& key : KnownKeys()) {
    const Json::Value* value = MemberOf(document, key);
    before.emplace_back(value != nullptr, value != nullptr ? *value : Json::Value());
  }
  const int status = change(document);
  if (status != kExitOk) return status;
  for (std::size_t i = 0; i < KnownKeys().size(); ++i) {
    const std::string& key = KnownKeys()[i];
    const Json::Value* value = MemberOf(document, key);
    if (value != nullptr && !value->isBool() &&
        !(before[i].first && JsonValuesEqual(before[i].second, *value))) {
      throw Failure{kExitUsage, WrongKind(key, *value)};
    }
  }
  return status;
}

}  // namespace tool
}  // namespace vexora
