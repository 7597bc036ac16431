// The same calls with types of the fixed lists compile: the failures of the
// other sources here come from the type checks, not from the setup.
#include <string>
#include <vector>

#include "vexora/json_utils.h"
#include "vexora/settings.h"

void Use(const Json::Value& data, const vexora::settings::Settings& settings) {
  double real = 0;
  vexora::GetJsonValue(real, data, "key", true);
  Json::Value member;
  vexora::GetJsonValue(member, data, "key", false);
  (void)vexora::isJsonType<long long>(data);
  (void)vexora::Vec2JsonArr(std::vector<std::string>{"a"});
  (void)vexora::JsonArr2Vec<std::string>(data);
  (void)settings.Get<bool>("enable_keyword_filter");
  (void)settings.Get<int>("key");
  (void)settings.Get<std::string>("key");
}
