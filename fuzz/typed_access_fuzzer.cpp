// Typed member access: the input is a key, a NUL byte and a JSON document.
// Every type is read, required and optional, under the given key and under
// every key of the document. Only Error 120 may escape, with the reason the
// case calls for; a read never changes the document,
// and the out-parameter changes only on success, to the member's converted
// value.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <json/value.h>
#include "fuzz_support.h"

#include "vexora/error.h"
#include "vexora/json_io.h"
#include "vexora/json_utils.h"

using vexora::Error;
using vexora::fuzz::Fail;

namespace {

// A value no conversion yields, to see whether a failed read touched `out`.
template <typename T>
T Sentinel();
template <>
std::string Sentinel<std::string>() {
  return "\x01untouched";
}
template <>
bool Sentinel<bool>() {
  return true;
}
template <>
int Sentinel<int>() {
  return -424242;
}
template <>
unsigned int Sentinel<unsigned int>() {
  return 4242424242u;
}
template <>
long long Sentinel<long long>() {
  return -4242424242424242LL;
}
template <>
double Sentinel<double>() {
  return -4.2e-42;
}
template <>
Json::Value Sentinel<Json::Value>() {
  return Json::Value("\x01untouched");
}

template <typename T>
bool Readable(const Json::Value& member) {
  return vexora::isJsonType<T>(member);
}
template <>
bool Readable<Json::Value>(const Json::Value&) {
  return true;
}

template <typename T>
T Converted(const Json::Value& member) {
  return vexora::asJsonType<T>(member);
}
template <>
Json::Value Converted<Json::Value>(const Json::Value& member) {
  return member;
}

bool Same(const std::string& a, const std::string& b) { return a == b; }
bool Same(bool a, bool b) { return a == b; }
bool Same(int a, int b) { return a == b; }
bool Same(unsigned int a, unsigned int b) { return a == b; }
bool Same(long long a, long long b) { return a == b; }
// Bit for bit on purpose: a read must hand back the very double, so NaN
// equals itself here and -0.0 differs from 0.0.
// NOLINTNEXTLINE(bugprone-suspicious-memory-comparison,cert-exp42-c,cert-flp37-c)
bool Same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool Same(const Json::Value& a, const Json::Value& b) { return a == b; }

template <typename T>
void Check(const Json::Value& data, const std::string& key, bool required, const char* mismatch) {
  // A snapshot, compared below: the reads must leave the document as it was.
  const Json::Value before = data;  // NOLINT(performance-unnecessary-copy-initialization)
  T out = Sentinel<T>();
  std::string expected_reason;
  if (!data.isObject()) {
    expected_reason = "Not an object";
  } else if (!data.isMember(key)) {
    if (required) expected_reason = "Missing property: " + key;
  } else if (!Readable<T>(data[key])) {
    if (required) expected_reason = mismatch;
  }
  if (!expected_reason.empty()) expected_reason += vexora::AppendData(data);

  try {
    vexora::GetJsonValue(out, data, key, required);
    if (!expected_reason.empty()) Fail("no error where \"" + expected_reason + "\" was due");
    const bool read = data.isObject() && data.isMember(key) && Readable<T>(data[key]);
    if (read ? !Same(out, Converted<T>(data[key])) : !Same(out, Sentinel<T>())) {
      Fail("the out-parameter of key " + key + " holds the wrong value");
    }
  } catch (const Error& e) {
    if (e.code() != Error::JSON_VALUE_ERROR) Fail("code " + std::to_string(e.code()));
    if (expected_reason != e.what()) {
      Fail("reason \"" + std::string(e.what()) + "\", expected \"" + expected_reason + "\"");
    }
    if (!Same(out, Sentinel<T>())) Fail("a failed read changed the out-parameter");
  } catch (const Json::LogicError& e) {
    Fail(std::string("jsoncpp's error escaped: ") + e.what());
  }
  // cppcheck-suppress knownConditionTrueFalse ; what must hold, checked: no read may change it
  if (data != before) Fail("a read changed the document");
}

void CheckEveryType(const Json::Value& data, const std::string& key) {
  for (const bool required : {true, false}) {
    Check<std::string>(data, key, required, "Not a string");
    Check<bool>(data, key, required, "Not a bool");
    Check<int>(data, key, required, "Not an int");
    Check<unsigned int>(data, key, required, "Not an unsigned int");
    Check<long long>(data, key, required, "Not a long long");
    Check<double>(data, key, required, "Not a double");
    Check<Json::Value>(data, key, required, "");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(bytes);
  const void* nul = std::memchr(text, '\0', size);
  if (nul == nullptr) return 0;
  const std::size_t split = static_cast<std::size_t>(static_cast<const char*>(nul) - text);
  Json::Value data;
  if (!vexora::ParseJson(std::string(text + split + 1, size - split - 1), data)) return 0;
  CheckEveryType(data, std::string(text, split));
  if (data.isObject()) {
    for (const std::string& key : data.getMemberNames()) CheckEveryType(data, key);
  }
  return 0;
}
