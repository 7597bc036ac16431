/// @file
/// JSON utilities: typed member access, change merge and array conversion.
///
/// All functions are free functions over jsoncpp's Json::Value. They keep no
/// state, never log and never catch: a failure of their own is an Error with
/// code JSON_VALUE_ERROR (120), and exceptions of jsoncpp or of the standard
/// library pass through unchanged.
///
/// Thread-safety: every call only reads its const arguments, so any number of
/// threads may read one document at once while nobody changes it.
///
/// The typed families exist for a fixed list of types. Using any other type
/// is a compile-time error, not a link error.
#ifndef VEXORA_JSON_UTILS_H_
#define VEXORA_JSON_UTILS_H_

#include <json/value.h>

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "vexora/export.h"

namespace vexora {

namespace detail {
template <typename T>
struct IsJsonScalar : std::false_type {};
template <>
struct IsJsonScalar<std::string> : std::true_type {};
template <>
struct IsJsonScalar<bool> : std::true_type {};
template <>
struct IsJsonScalar<int> : std::true_type {};
template <>
struct IsJsonScalar<unsigned int> : std::true_type {};
template <>
struct IsJsonScalar<long long> : std::true_type {};
template <>
struct IsJsonScalar<double> : std::true_type {};

template <typename T>
struct DependentFalse : std::false_type {};
}  // namespace detail

///@{
/// Whether `value` may be read as a T. For std::string, bool, int,
/// unsigned int and double this is jsoncpp's isConvertibleTo() rule (so, for
/// instance, null reads as "" and as 0); for long long only the two integer
/// kinds are accepted, within its range (a real such as 3.0, a boolean, null
/// or an unsigned integer above 9223372036854775807 is refused).
/// \param value the value to examine
/// \return whether asJsonType<T> reads it
template <typename T>
bool isJsonType(const Json::Value& value) {
  static_assert(detail::DependentFalse<T>::value,
                "isJsonType exists for std::string, bool, int, unsigned int, long long and double");
  (void)value;
  return false;
}
template <>
VEXORA_EXPORT bool isJsonType<std::string>(const Json::Value& value);
template <>
VEXORA_EXPORT bool isJsonType<bool>(const Json::Value& value);
template <>
VEXORA_EXPORT bool isJsonType<int>(const Json::Value& value);
template <>
VEXORA_EXPORT bool isJsonType<unsigned int>(const Json::Value& value);
template <>
VEXORA_EXPORT bool isJsonType<long long>(const Json::Value& value);
template <>
VEXORA_EXPORT bool isJsonType<double>(const Json::Value& value);
///@}

///@{
/// `value` read as a T (asString, asBool, asInt, asUInt, asInt64, asDouble).
/// No check of its own: call it after isJsonType<T> accepted the value, or
/// expect jsoncpp's own exception (Json::LogicError) for what it refuses.
/// \param value the value to read
/// \return the value as a T
template <typename T>
T asJsonType(const Json::Value& value) {
  static_assert(detail::DependentFalse<T>::value,
                "asJsonType exists for std::string, bool, int, unsigned int, long long and double");
  (void)value;
  return T();
}
template <>
VEXORA_EXPORT std::string asJsonType<std::string>(const Json::Value& value);
template <>
VEXORA_EXPORT bool asJsonType<bool>(const Json::Value& value);
template <>
VEXORA_EXPORT int asJsonType<int>(const Json::Value& value);
template <>
VEXORA_EXPORT unsigned int asJsonType<unsigned int>(const Json::Value& value);
template <>
VEXORA_EXPORT long long asJsonType<long long>(const Json::Value& value);
template <>
VEXORA_EXPORT double asJsonType<double>(const Json::Value& value);
///@}

/// ", data=" followed by the compact JSON text of `data` (one line, UTF-8
/// kept as is). Every reason of GetJsonValue ends with it.
/// \param data the value to quote
/// \return ", data=" and its text
VEXORA_EXPORT std::string AppendData(const Json::Value& data);

///@{
/// Reads member `key` of the object `data` into `out`. T is one of
/// std::string, bool, int, unsigned int, long long, double, or Json::Value
/// (which copies a present member of any kind, null included).
/// Errors (Error with code JSON_VALUE_ERROR, the reason followed by
/// AppendData(data) of the whole object): "Not an object" when `data` is not
/// an object, whatever `required` is; when `required`, "Missing property:
/// KEY" for an absent member and "Not a string" ("Not a bool", "Not an int",
/// "Not an unsigned int", "Not a long long", "Not a double") for one that
/// cannot be read as T. Not required, an absent or unreadable member leaves
/// `out` as it was. `out` is written at most once, after the conversion
/// succeeded; a read never adds a member to `data`.
/// \param out receives the member's value
/// \param data the object to read
/// \param key the member's name
/// \param required whether an absent or unreadable member is an error
template <typename T>
void GetJsonValue(T& out, const Json::Value& data, const std::string& key, bool required) {
  static_assert(detail::DependentFalse<T>::value,
                "GetJsonValue exists for std::string, bool, int, unsigned int, long long, "
                "double and Json::Value");
  (void)out, (void)data, (void)key, (void)required;
}
template <>
VEXORA_EXPORT void GetJsonValue<std::string>(std::string& out, const Json::Value& data,
                                             const std::string& key, bool required);
template <>
VEXORA_EXPORT void GetJsonValue<bool>(bool& out, const Json::Value& data, const std::string& key,
                                      bool required);
template <>
VEXORA_EXPORT void GetJsonValue<int>(int& out, const Json::Value& data, const std::string& key,
                                     bool required);
template <>
VEXORA_EXPORT void GetJsonValue<unsigned int>(unsigned int& out, const Json::Value& data,
                                              const std::string& key, bool required);
template <>
VEXORA_EXPORT void GetJsonValue<long long>(long long& out, const Json::Value& data,
                                           const std::string& key, bool required);
template <>
VEXORA_EXPORT void GetJsonValue<double>(double& out, const Json::Value& data,
                                        const std::string& key, bool required);
template <>
VEXORA_EXPORT void GetJsonValue<Json::Value>(Json::Value& out, const Json::Value& data,
                                             const std::string& key, bool required);
///@}

/// Applies the change set `changes` to `target` in place. For each member of
/// `changes`: null deletes the member of the same key (nothing happens when
/// it is absent); an object is merged recursively into the member (created
/// as null when absent, so an empty change object creates a null member);
/// anything else replaces the member whole. Members it does not name stay;
/// a `changes` that is not an object or array changes nothing, and an array
/// names members by the decimal text of each position. A change that sets
/// something (a non-null member) in a `target` that is a number, string,
/// boolean or array makes it an empty object first, so the document stays
/// valid and nothing is thrown; a change object that is empty or only
/// deletes leaves such a target ({a: 5} with {a: {}} stays {a: 5}).
/// `changes` must not be `target` nor part of it; recursion is as deep as
/// `changes` is nested.
/// \param target the document to change
/// \param changes the change set
VEXORA_EXPORT void JsonApplyChanges(Json::Value& target, const Json::Value& changes);

/// Whether `a` and `b` are the same JSON value, as JSON means it rather than
/// as jsoncpp stores it: numbers compare by their value, whichever kind
/// holds them (1, 1u and 1.0 are equal; 0.5 and 0 are not), objects by their
/// members' names and values whatever their order, arrays element by
/// element; null, booleans and strings (byte for byte) by jsoncpp's ==.
/// There is no recursion: a value nested however deep is compared with a
/// list of its own on the heap, at most as long as the values have members
/// and elements.
/// \param a one value
/// \param b the other
/// \return whether they are equal
VEXORA_EXPORT bool JsonValuesEqual(const Json::Value& a, const Json::Value& b);

/// Reads one step of a JSON Pointer (RFC 6901) into an array, as every
/// walk of the library and of its tool reads it: "0", or decimal digits
/// without a leading zero, however many, naming an element below `size`.
/// "-" (the element after the last) and every other step name none.
/// \param step the step, its escapes decoded
/// \param length the step's length in bytes
/// \param size the number of elements of the array
/// \param index set to the element's index when the step names one
/// \return whether the step names an element of the array
VEXORA_EXPORT bool JsonPointerIndex(const char* step, std::size_t length, Json::ArrayIndex size,
                                    Json::ArrayIndex& index);

/// Decodes one step of a JSON Pointer (RFC 6901), as every walk of the
/// library and of its tool decodes it: "~0" is "~" and "~1" is "/", each
/// read once from the left ("~01" is "~1", "~10" is "/0"). A step without
/// '~' is left where it is, `buffer` untouched, so that its walk copies
/// nothing; one with '~' is decoded into `buffer`, and `step` and `length`
/// then name the decoded bytes there.
/// \param step the step's first byte (the one after its "/"); on success,
///        the decoded step's
/// \param length the step's length in bytes; on success, the decoded one's
/// \param buffer where a step with '~' is decoded
/// \return false, with `step` and `length` unchanged, for a '~' that is not
///         followed by "0" or "1"
VEXORA_EXPORT bool JsonPointerDecodeStep(const char*& step, std::size_t& length,
                                         std::string& buffer);

///@{
/// The child of `value` that one decoded step of a JSON Pointer names, as
/// every walk of the library and of its tool takes it: of an object, the
/// member of exactly that name ("" and "-" included); of an array, the
/// element that JsonPointerIndex reads in the step; of anything else, none.
/// \param value the object or array stepped from
/// \param step the decoded step
/// \param length the step's length in bytes
/// \return the child, or null when the step names none
VEXORA_EXPORT const Json::Value* JsonPointerChild(const Json::Value& value, const char* step,
                                                  std::size_t length);
VEXORA_EXPORT Json::Value* JsonPointerChild(Json::Value& value, const char* step,
                                            std::size_t length);
///@}

/// The steps of a JSON Pointer that starts with "/", one at a time from the
/// left, each decoded by JsonPointerDecodeStep: the one split of a pointer
/// into its steps that every walk of the library and of its tool makes.
/// "/" is one empty step, "/a/" two. A step stays valid until the next.
class VEXORA_EXPORT JsonPointerSteps {
 public:
  /// \param pointer the JSON Pointer, starting with "/"; it must outlive
  ///        the walker
  explicit JsonPointerSteps(const std::string& pointer);

  /// The next step.
  /// \param step receives its first byte
  /// \param length receives its length in bytes
  /// \return false after the last step, or at a '~' that is not followed by
  ///         "0" or "1" (bad() then says so)
  bool Next(const char*& step, std::size_t& length);

  /// Whether a step had a '~' that is not followed by "0" or "1".
  /// \return true once Next() met such a step
  bool bad() const { return bad_; }

 private:
  const std::string& pointer_;
  std::size_t begin_ = 1;  // where the next step starts, past its "/"
  std::string buffer_;     // the last step that had a '~', decoded
  bool bad_ = false;
};

///@{
/// A JSON array holding one string per element of `values`, in order; an
/// empty vector gives an empty array (never null).
/// \param values the strings
/// \return the array
template <typename T>
Json::Value Vec2JsonArr(const std::vector<T>& values) {
  static_assert(detail::DependentFalse<T>::value, "Vec2JsonArr exists for std::string only");
  (void)values;
  return Json::Value();
}
template <>
VEXORA_EXPORT Json::Value Vec2JsonArr<std::string>(const std::vector<std::string>& values);
///@}

///@{
/// The text of every element of `value` that isJsonType<std::string>
/// accepts, in order; other elements (arrays, objects) are left out without
/// a report. The kind of `value` is not examined: an object yields its
/// members' values, and a scalar or null yields an empty vector.
/// \param value the array to read
/// \return the strings it holds
template <typename T>
std::vector<T> JsonArr2Vec(const Json::Value& value) {
  static_assert(detail::DependentFalse<T>::value, "JsonArr2Vec exists for std::string only");
  (void)value;
  return {};
}
template <>
VEXORA_EXPORT std::vector<std::string> JsonArr2Vec<std::string>(const Json::Value& value);
///@}

}  // namespace vexora

#endif  // VEXORA_JSON_UTILS_H_
