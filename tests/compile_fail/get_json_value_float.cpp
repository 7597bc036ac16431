// GetJsonValue has no instance for float.
#include "vexora/json_utils.h"

void Read(const Json::Value& data) {
  float out = 0;
  vexora::GetJsonValue(out, data, "key", true);
}
