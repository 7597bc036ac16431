// isJsonType has no instance for char.
#include "vexora/json_utils.h"

bool Check(const Json::Value& value) { return vexora::isJsonType<char>(value); }
