#include "json_patch.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json_pointer.h"

namespace vexora {
namespace tool {
namespace {

// Whether the real `real` is the integer `value` (or `unsigned_value`
// when `is_unsigned`), exactly: a double beyond 64 bits or with a fraction
// is no integer, and no integer is first rounded to a double.
bool RealIsInteger(double real, std::int64_t value, std::uint64_t unsigned_value,
                   bool is_unsigned) {
  if (std::trunc(real) != real) return false;  // a fraction, or NaN
  if (real < 0) {
    if (is_unsigned || !(real >= -9223372036854775808.0)) return false;
    return static_cast<std::int64_t>(real) == value;
  }
  if (!(real < 18446744073709551616.0)) return false;
  const std::uint64_t whole = static_cast<std::uint64_t>(real);
  return is_unsigned ? whole == unsigned_value
                     : value >= 0 && whole == static_cast<std::uint64_t>(value);
}

bool NumbersEqual(const Json::Value& a, const Json::Value& b) {
  const Json::ValueType ta = a.type();
  const Json::ValueType tb = b.type();
  if (ta == Json::realValue && tb == Json::realValue) return a.asDouble() == b.asDouble();
  if (ta == Json::realValue || tb == Json::realValue) {
    const Json::Value& real = ta == Json::realValue ? a : b;
    const Json::Value& whole = ta == Json::realValue ? b : a;
    const bool is_unsigned = whole.type() == Json::uintValue;
    return RealIsInteger(real.asDouble(), is_unsigned ? 0 : whole.asInt64(),
                         is_unsigned ? whole.asUInt64() : 0, is_unsigned);
  }
  if (ta == tb)
    return ta == Json::intValue ? a.asInt64() == b.asInt64() : a.asUInt64() == b.asUInt64();
  const Json::Value& signed_one = ta == Json::intValue ? a : b;
  const Json::Value& unsigned_one = ta == Json::intValue ? b : a;
  return signed_one.asInt64() >= 0 &&
         static_cast<std::uint64_t>(signed_one.asInt64()) == unsigned_one.asUInt64();
}

bool IsNumber(Json::ValueType type) {
  return type == Json::intValue || type == Json::uintValue || type == Json::realValue;
}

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

bool JsonValuesEqual(const Json::Value& a, const Json::Value& b) {
  const Json::ValueType ta = a.type();
  const Json::ValueType tb = b.type();
  if (IsNumber(ta) && IsNumber(tb)) return NumbersEqual(a, b);
  if (ta != tb) return false;
  switch (ta) {
    case Json::nullValue:
      return true;
    case Json::booleanValue:
      return a.asBool() == b.asBool();
    case Json::stringValue: {
      // The bytes, a NUL among them too.
      const char* a_begin = nullptr;
      const char* a_end = nullptr;
      const char* b_begin = nullptr;
      const char* b_end = nullptr;
      a.getString(&a_begin, &a_end);
      b.getString(&b_begin, &b_end);
      return std::string_view(a_begin, static_cast<std::size_t>(a_end - a_begin)) ==
             std::string_view(b_begin, static_cast<std::size_t>(b_end - b_begin));
    }
    case Json::arrayValue:
      if (a.size() != b.size()) return false;
      for (Json::ArrayIndex i = 0; i < a.size(); ++i) {
        if (!JsonValuesEqual(a[i], b[i])) return false;
      }
      return true;
    case Json::objectValue:
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        const char* end = nullptr;
        const char* name = it.memberName(&end);
        const Json::Value* other = b.find(name, end);
        if (other == nullptr || !JsonValuesEqual(*it, *other)) return false;
      }
      return true;
    default:
      return false;  // numbers are compared above
  }
}

Json::Value JsonPatch(const Json::Value& before, const Json::Value& after) {
  Json::Value patch(Json::arrayValue);
  std::vector<std::string> path;
  if (!JsonValuesEqual(before, after)) AppendPatch(before, after, path, patch);
  return patch;
}

}  // namespace tool
}  // namespace vexora
