// The JSON Pointer step of vexora/json_utils.h, as text/pointer.h reads it
// for the store's walks too.
#include "text/pointer.h"

#include <cstddef>
#include <string>

#include "vexora/json_utils.h"

namespace vexora {

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
bool JsonPointerIndex(const char* step, std::size_t length, Json::ArrayIndex size,
                      Json::ArrayIndex& index) {
  return detail::PointerIndex(step, length, size, index);
}

bool JsonPointerDecodeStep(const char*& step, std::size_t& length, std::string& buffer) {
  return detail::DecodePointerStep(step, length, buffer);
}

const Json::Value* JsonPointerChild(const Json::Value& value, const char* step,
                                    std::size_t length) {
  return detail::PointerChild(value, step, length);
}

Json::Value* JsonPointerChild(Json::Value& value, const char* step, std::size_t length) {
  // The walk only reads; the const_cast gives back the access `value` came
  // with.
  return const_cast<Json::Value*>(detail::PointerChild(value, step, length));
}

JsonPointerSteps::JsonPointerSteps(const std::string& pointer) : pointer_(pointer) {}

bool JsonPointerSteps::Next(const char*& step, std::size_t& length) {
  return detail::NextPointerStep(pointer_, begin_, buffer_, bad_, step, length);
}

}  // namespace vexora
