#include "vexora/json_utils.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "vexora/error.h"
#include "vexora/json_text.h"

namespace vexora {
namespace {

// The member `key` of the object `data`, or nullptr. One lookup serves the
// presence check, the type check and the conversion.
const Json::Value* FindMember(const Json::Value& data, const std::string& key) {
  return data.find(key.data(), key.data() + key.size());
}

[[noreturn]] void ThrowJsonValueError(const std::string& what, const Json::Value& data) {
  throw Error(Error::JSON_VALUE_ERROR, what + AppendData(data));
}

const Json::Value* FindRequired(const Json::Value& data, const std::string& key, bool required) {
  if (!data.isObject()) {
    ThrowJsonValueError("Not an object", data);
  }
  const Json::Value* member = FindMember(data, key);
  if (member == nullptr && required) {
    ThrowJsonValueError("Missing property: " + key, data);
  }
  return member;
}

template <typename T>
const char* MismatchText();
template <>
const char* MismatchText<std::string>() {
  return "Not a string";
}
template <>
const char* MismatchText<bool>() {
  return "Not a bool";
}
template <>
const char* MismatchText<int>() {
  return "Not an int";
}
template <>
const char* MismatchText<unsigned int>() {
  return "Not an unsigned int";
}
template <>
const char* MismatchText<long long>() {
  return "Not a long long";
}
template <>
const char* MismatchText<double>() {
  return "Not a double";
}

template <typename T>
void Store(T& out, T&& value) {
  out = value;
}
// Text is built first and then handed over by exchanging contents, so `out`
// is untouched unless the conversion finished.
template <>
void Store<std::string>(std::string& out, std::string&& value) {
  out.swap(value);
}

// The one generic definition behind the six scalar instances.
template <typename T>
void GetScalar(T& out, const Json::Value& data, const std::string& key, bool required) {
  const Json::Value* member = FindRequired(data, key, required);
  if (member == nullptr) {
    return;
  }
  if (!isJsonType<T>(*member)) {
    if (required) {
      ThrowJsonValueError(MismatchText<T>(), data);
    }
    return;
  }
  Store<T>(out, asJsonType<T>(*member));
}

}  // namespace

template <>
bool isJsonType<std::string>(const Json::Value& value) {
  return value.isConvertibleTo(Json::stringValue);
}
template <>
bool isJsonType<bool>(const Json::Value& value) {
  return value.isConvertibleTo(Json::booleanValue);
}
template <>
bool isJsonType<int>(const Json::Value& value) {
  return value.isConvertibleTo(Json::intValue);
}
template <>
bool isJsonType<unsigned int>(const Json::Value& value) {
  return value.isConvertibleTo(Json::uintValue);
}
// Only the two integer kinds, and of the unsigned ones only those a long
// long can hold: a larger one would make asJsonType throw jsoncpp's own
// error even from an optional read.
template <>
bool isJsonType<long long>(const Json::Value& value) {
  return (value.type() == Json::intValue || value.type() == Json::uintValue) && value.isInt64();
}
template <>
bool isJsonType<double>(const Json::Value& value) {
  return value.isConvertibleTo(Json::realValue);
}

template <>
std::string asJsonType<std::string>(const Json::Value& value) {
  return value.asString();
}
template <>
bool asJsonType<bool>(const Json::Value& value) {
  return value.asBool();
}
template <>
int asJsonType<int>(const Json::Value& value) {
  return value.asInt();
}
template <>
unsigned int asJsonType<unsigned int>(const Json::Value& value) {
  return value.asUInt();
}
template <>
long long asJsonType<long long>(const Json::Value& value) {
  return value.asInt64();
}
template <>
double asJsonType<double>(const Json::Value& value) {
  return value.asDouble();
}

std::string AppendData(const Json::Value& data) { return ", data=" + JsonToString(data); }

template <>
void GetJsonValue<std::string>(std::string& out, const Json::Value& data, const std::string& key,
                               bool required) {
  GetScalar(out, data, key, required);
}
template <>
void GetJsonValue<bool>(bool& out, const Json::Value& data, const std::string& key, bool required) {
  GetScalar(out, data, key, required);
}
template <>
void GetJsonValue<int>(int& out, const Json::Value& data, const std::string& key, bool required) {
  GetScalar(out, data, key, required);
}
template <>
void GetJsonValue<unsigned int>(unsigned int& out, const Json::Value& data, const std::string& key,
                                bool required) {
  GetScalar(out, data, key, required);
}
template <>
void GetJsonValue<long long>(long long& out, const Json::Value& data, const std::string& key,
                             bool required) {
  GetScalar(out, data, key, required);
}
template <>
void GetJsonValue<double>(double& out, const Json::Value& data, const std::string& key,
                          bool required) {
  GetScalar(out, data, key, required);
}
template <>
void GetJsonValue<Json::Value>(Json::Value& out, const Json::Value& data, const std::string& key,
                               bool required) {
  const Json::Value* member = FindRequired(data, key, required);
  if (member != nullptr) {
    out = *member;
  }
}

void JsonApplyChanges(Json::Value& target, const Json::Value& changes) {
  const bool by_name = changes.isObject();
  std::string position;
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    const Json::Value& change = *it;
    // An object's member is addressed by its name's bytes in place, with no
    // copy of the key per member; an array's element by the decimal text of
    // its position.
    const char* begin;
    const char* end = nullptr;
    if (by_name) {
      begin = it.memberName(&end);
    } else {
      position = std::to_string(it.index());
      begin = position.data();
      end = begin + position.size();
    }
    if (change.isNull()) {
      if (target.isObject()) {
        target.removeMember(begin, end, nullptr);
      }
      continue;
    }
    // A target that cannot hold members is replaced by an object, as a merge
    // patch does, rather than refused half-way through the change set.
    if (!target.isObject() && !target.isNull()) {
      target = Json::Value(Json::objectValue);
    }
    Json::Value& member = *target.demand(begin, end);
    if (change.isObject()) {
      JsonApplyChanges(member, change);
    } else {
      member = change;
    }
  }
}

namespace {

// Whether two numbers are the same number, whichever of jsoncpp's kinds
// holds each: a signed and an unsigned integer, or an integer and a double
// that is exactly that integer (1 and 1.0), compare by value, never through
// a conversion that could round.
bool SameNumber(const Json::Value& a, const Json::Value& b) {
  const bool a_real = a.type() == Json::realValue;
  const bool b_real = b.type() == Json::realValue;
  if (a_real && b_real) return a.asDouble() == b.asDouble();
  if (!a_real && !b_real) {
    if (a.type() == b.type()) {
      return a.type() == Json::intValue ? a.asInt64() == b.asInt64() : a.asUInt64() == b.asUInt64();
    }
    const Json::Value& signed_one = a.type() == Json::intValue ? a : b;
    const Json::Value& unsigned_one = a.type() == Json::intValue ? b : a;
    return signed_one.asInt64() >= 0 &&
           static_cast<Json::UInt64>(signed_one.asInt64()) == unsigned_one.asUInt64();
  }
  const double real = (a_real ? a : b).asDouble();
  const Json::Value& integer = a_real ? b : a;
  // 2^63 and 2^64: the bounds of the integer kinds, exact as doubles.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  constexpr double kTwoTo64 = 18446744073709551616.0;
  if (std::trunc(real) != real) return false;  // a fraction, or not finite
  if (integer.type() == Json::intValue) {
    return real >= -kTwoTo63 && real < kTwoTo63 &&
           static_cast<Json::Int64>(real) == integer.asInt64();
  }
  return real >= 0 && real < kTwoTo64 && static_cast<Json::UInt64>(real) == integer.asUInt64();
}

}  // namespace

bool JsonValuesEqual(const Json::Value& a, const Json::Value& b) {
  // An explicit stack of the pairs still to compare: no recursion, however
  // deep a document built in memory nests.
  std::vector<std::pair<const Json::Value*, const Json::Value*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const Json::Value& x = *pending.back().first;
    const Json::Value& y = *pending.back().second;
    pending.pop_back();
    if (x.isNumeric() && y.isNumeric()) {  // integers and reals alike
      if (!SameNumber(x, y)) return false;
      continue;
    }
    if (x.type() != y.type()) return false;
    if (x.isArray() || x.isObject()) {
      // jsoncpp keeps members in the order of their names, and elements in
      // theirs: equal values pair up walking both at once.
      if (x.size() != y.size()) return false;
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        const char* i_end = nullptr;
        const char* j_end = nullptr;
        const char* i_name = i.memberName(&i_end);
        const char* j_name = j.memberName(&j_end);
        if (i_end - i_name != j_end - j_name || !std::equal(i_name, i_end, j_name)) return false;
        pending.emplace_back(&*i, &*j);
      }
    } else if (x != y) {
      return false;  // null, a boolean or a string: by jsoncpp, byte for byte
    }
  }
  return true;
}

template <>
Json::Value Vec2JsonArr<std::string>(const std::vector<std::string>& values) {
  Json::Value result(Json::arrayValue);
  for (const std::string& value : values) {
    result.append(Json::Value(value));
  }
  return result;
}

template <>
std::vector<std::string> JsonArr2Vec<std::string>(const Json::Value& value) {
  std::vector<std::string> result;
  if (value.isArray() || value.isObject()) {
    result.reserve(value.size());
  }
  for (const Json::Value& element : value) {
    if (isJsonType<std::string>(element)) {
      result.push_back(asJsonType<std::string>(element));
    }
  }
  return result;
}

}  // namespace vexora
