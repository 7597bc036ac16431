// Vec2JsonArr exists for strings only.
#include <vector>

#include "vexora/json_utils.h"

Json::Value Convert(const std::vector<int>& values) { return vexora::Vec2JsonArr(values); }
