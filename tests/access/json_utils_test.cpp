// The JSON utilities: the type checks and conversions of the six scalar
// types, GetJsonValue in its required and optional forms with the exact
// reasons, AppendData, JsonApplyChanges and the string-array conversions.
#include "vexora/json_utils.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "expect_error.h"
#include "parsed_json.h"
#include "row_name.h"
#include "vexora/error.h"
#include "vexora/json_text.h"

namespace vexora {
namespace {

using test::ParsedJson;

// Parses JSON text with jsoncpp's own reader, so that the expectations do
// not depend on the library's reader.
Json::Value J(const std::string& text) {
  // The builder's default settings accept a scalar as the root of the text, which fixtures such as
  // "5", "null" and "true" rely on.
  Json::CharReaderBuilder builder;
  // newCharReader hands over a raw pointer that the caller must delete; the unique_ptr does so on
  // the way out.
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  // A failed parse is recorded but does not stop the test. ADD_FAILURE is used because the fatal
  // gtest macros need a function that returns void, so the caller goes on with whatever value the
  // parse left.
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
    ADD_FAILURE() << "bad fixture " << text << ": " << errors;
  }
  return value;
}

// Runs `call` and checks that it throws Error 120 with exactly `reason`.
void ExpectJsonValueError(const std::function<void()>& call, const std::string& reason) {
  // The check is non-fatal on purpose: callers go on to verify that the output variable still
  // holds its old value after the error.
  EXPECT_TRUE(test::ThrowsError(call, Error::JSON_VALUE_ERROR, reason.c_str()));
}

// --- isJsonType / asJsonType -------------------------------------------------

struct TypeRow {
  const char* name;
  Json::Value value;
  // Whether isJsonType accepts the value for std::string, bool, int,
  // unsigned int, long long, double.
  bool str, boolean, int32, uint32, int64, real;
};

// Keeps test names short and stable: gtest prints a parameter in its list.
void PrintTo(const TypeRow& row, std::ostream* os) { *os << row.name; }

// jsoncpp's isConvertibleTo decides five columns; long long accepts only the
// two integer kinds, and unsigned ones only within its range.
const TypeRow kTypeRows[] = {
    {"Null", Json::Value(), true, true, true, true, false, true},
    {"True", Json::Value(true), true, true, true, true, false, true},
    {"False", Json::Value(false), true, true, true, true, false, true},
    {"IntZero", Json::Value(0), true, true, true, true, true, true},
    {"IntMinusOne", Json::Value(-1), true, true, true, false, true, true},
    {"UIntSeven", Json::Value(7u), true, true, true, true, true, true},
    {"UIntMax32", Json::Value(4294967295u), true, true, false, true, true, true},
    {"IntTwoPow40", Json::Value(Json::Int64{1} << 40), true, true, false, false, true, true},
    {"IntMin64", Json::Value(std::numeric_limits<Json::Int64>::min()), true, true, false, false,
     true, true},
    {"UIntMax64", Json::Value(std::numeric_limits<Json::UInt64>::max()), true, true, false, false,
     false, true},
    {"UIntInt64Max", Json::Value(Json::UInt64{std::numeric_limits<Json::Int64>::max()}), true, true,
     false, false, true, true},
    {"RealWhole", Json::Value(3.0), true, true, true, true, false, true},
    {"RealHalf", Json::Value(1.5), true, true, true, true, false, true},
    {"RealNegativeHalf", Json::Value(-0.5), true, true, true, false, false, true},
    {"RealBeyond32Bits", Json::Value(1e10), true, true, false, false, false, true},
    {"String", Json::Value("abc"), true, false, false, false, false, false},
    {"EmptyString", Json::Value(""), true, false, false, false, false, false},
    {"NumericString", Json::Value("12"), true, false, false, false, false, false},
    {"EmptyArray", Json::Value(Json::arrayValue), false, false, false, false, false, false},
    {"Array", J("[1]"), false, false, false, false, false, false},
    {"EmptyObject", Json::Value(Json::objectValue), false, false, false, false, false, false},
    {"Object", J(R"({"a":1})"), false, false, false, false, false, false},
};

// The fixture holds no state; it only ties the table rows to the test body, so each row runs as a
// test of its own.
class IsJsonTypeTest : public ::testing::TestWithParam<TypeRow> {};

TEST_P(IsJsonTypeTest, FollowsTheTypeRules) {
  // All six columns are checked with EXPECT, so a row with several wrong answers shows each of
  // them, labelled with its type.
  const TypeRow& row = GetParam();
  // Only arrays and objects are refused as text. Null, truth values and numbers all have a string
  // form in jsoncpp.
  EXPECT_EQ(isJsonType<std::string>(row.value), row.str) << "std::string";
  EXPECT_EQ(isJsonType<bool>(row.value), row.boolean) << "bool";
  // For a real, only the range counts and not the fraction: 1.5 is accepted here, and so is -0.5,
  // which the unsigned column refuses because it lies below 0. 1e10 is out of range for both.
  EXPECT_EQ(isJsonType<int>(row.value), row.int32) << "int";
  EXPECT_EQ(isJsonType<unsigned int>(row.value), row.uint32) << "unsigned int";
  // This column goes by the kind and not by convertibility, so 3.0 is accepted as an int above but
  // refused here. Of the unsigned values, 2^63 - 1 still fits and 2^64 - 1 does not.
  EXPECT_EQ(isJsonType<long long>(row.value), row.int64) << "long long";
  EXPECT_EQ(isJsonType<double>(row.value), row.real) << "double";
}

// gtest builds each full test name from what the last argument returns for a row. Names within one
// instantiation must be unique and made of letters, digits and underscores, which restricts what a
// new row may be called.
INSTANTIATE_TEST_SUITE_P(Values, IsJsonTypeTest, ::testing::ValuesIn(kTypeRows),
                         test::RowName<TypeRow>);

// The values chosen are ones jsoncpp can convert; those it refuses are in the next test.
TEST(AsJsonType, ConvertsAsJsoncppDoes) {
  EXPECT_EQ(asJsonType<std::string>(Json::Value()), "");
  EXPECT_EQ(asJsonType<std::string>(Json::Value(true)), "true");
  EXPECT_EQ(asJsonType<std::string>(Json::Value(-1)), "-1");
  // A whole real keeps its ".0" as text, so it can still be told from the integer 3.
  EXPECT_EQ(asJsonType<std::string>(Json::Value(3.0)), "3.0");
  // The length is given on both sides because a plain literal would end at the zero byte, and the
  // test would then compare "a" with "a".
  EXPECT_EQ(asJsonType<std::string>(Json::Value(std::string("a\0b", 3))), std::string("a\0b", 3));

  EXPECT_FALSE(asJsonType<bool>(Json::Value()));
  EXPECT_TRUE(asJsonType<bool>(Json::Value(2)));
  // Truth is decided on the real itself and not on its integer part: -0.5 is true although it
  // would truncate to 0.
  EXPECT_TRUE(asJsonType<bool>(Json::Value(-0.5)));
  EXPECT_FALSE(asJsonType<bool>(Json::Value(0u)));

  EXPECT_EQ(asJsonType<int>(Json::Value(-7)), -7);
  // The fraction is cut off and not rounded, so 1.5 gives 1.
  EXPECT_EQ(asJsonType<int>(Json::Value(1.5)), 1);
  EXPECT_EQ(asJsonType<int>(Json::Value(true)), 1);
  // 2147483647 is the largest unsigned value that still fits a 32-bit int. The kind of the stored
  // number does not matter, only its range.
  EXPECT_EQ(asJsonType<int>(Json::Value(2147483647u)), 2147483647);

  EXPECT_EQ(asJsonType<unsigned int>(Json::Value(4294967295u)), 4294967295u);
  EXPECT_EQ(asJsonType<unsigned int>(Json::Value(3.0)), 3u);
  EXPECT_EQ(asJsonType<unsigned int>(Json::Value()), 0u);

  // 1 << 40 is 1099511627776, which no 32-bit type can hold, so a detour through int would show
  // here. The shift is done on an Int64 for the same reason.
  EXPECT_EQ(asJsonType<long long>(Json::Value(Json::Int64{1} << 40)), 1099511627776LL);
  EXPECT_EQ(asJsonType<long long>(Json::Value(std::numeric_limits<Json::Int64>::min())),
            std::numeric_limits<long long>::min());
  // An unsigned value above the int range must stay positive: through a signed 32-bit step
  // 4294967295 would come out as -1.
  EXPECT_EQ(asJsonType<long long>(Json::Value(4294967295u)), 4294967295LL);

  EXPECT_EQ(asJsonType<double>(Json::Value(2.5)), 2.5);
  EXPECT_EQ(asJsonType<double>(Json::Value(-3)), -3.0);
  EXPECT_EQ(asJsonType<double>(Json::Value(false)), 0.0);
}

TEST(AsJsonType, AddsNoCheckOfItsOwn) {
  // Whatever jsoncpp refuses raises jsoncpp's own exception.
  EXPECT_THROW(asJsonType<int>(Json::Value("abc")), Json::LogicError);
  EXPECT_THROW(asJsonType<std::string>(Json::Value(Json::arrayValue)), Json::LogicError);
  // 2^64 - 1 is above the largest signed 64-bit value, so asking for a long long throws and does
  // not wrap to -1.
  EXPECT_THROW(asJsonType<long long>(Json::Value(std::numeric_limits<Json::UInt64>::max())),
               Json::LogicError);
}

// --- AppendData --------------------------------------------------------------

TEST(AppendData, PrefixesTheCompactJsonText) {
  // The comma and blank belong to the result, so it can be put straight after a message. An empty
  // object and a null stay distinguishable as {} and null.
  EXPECT_EQ(AppendData(Json::Value(Json::objectValue)), ", data={}");
  EXPECT_EQ(AppendData(Json::Value()), ", data=null");
  // The input names "b" first and the output "a" first: jsoncpp keeps members sorted by name, so
  // the text does not depend on the order in which they were added. Array elements keep their
  // order.
  EXPECT_EQ(AppendData(J(R"({"b":[1,2.5,true,null],"a":{"x":"y"}})")),
            R"(, data={"a":{"x":"y"},"b":[1,2.5,true,null]})");
  // One line whatever the content: a newline in a string is escaped, UTF-8
  // and "%" are kept as they are.
  EXPECT_EQ(AppendData(J("{\"k\":\"line\\nnext \xC3\xBC 100%\"}")),
            ", data={\"k\":\"line\\nnext \xC3\xBC 100%\"}");
}

// --- GetJsonValue, the six scalar types ------------------------------------

// Per type: a member it reads (`good`, as JSON text, and the value it gives),
// a member of another kind (`bad`), the value `out` holds before a read,
// and the mismatch text.
template <typename T>
struct Case;

// The primary template is declared but not defined, so adding a type to ScalarTypes without a
// specialisation here fails to compile. Good() and Before() must differ in each one, or a read
// that wrote nothing would look like a successful one.
template <>
struct Case<std::string> {
  // This is JSON text, so the quotes are part of it; Good() is the decoded value without them.
  static constexpr const char* kGood = R"("text")";
  static std::string Good() { return "text"; }
  // The mismatch has to be an array or an object, since every scalar can be read as a string.
  static constexpr const char* kBad = "[1]";
  static std::string Before() { return "kept"; }
  static constexpr const char* kMismatch = "Not a string";
};
template <>
struct Case<bool> {
  static constexpr const char* kGood = "true";
  static bool Good() { return true; }
  // The word true in quotes is a string, and strings are not parsed into truth values.
  static constexpr const char* kBad = R"("true")";
  static bool Before() { return false; }
  static constexpr const char* kMismatch = "Not a bool";
};
template <>
struct Case<int> {
  static constexpr const char* kGood = "-7";
  static int Good() { return -7; }
  static constexpr const char* kBad = R"("7")";
  static int Before() { return 42; }
  static constexpr const char* kMismatch = "Not an int";
};
template <>
struct Case<unsigned int> {
  // 4000000000 is above the int maximum of 2147483647 but within 32 unsigned bits, so a read that
  // went through int would fail.
  static constexpr const char* kGood = "4000000000";
  static unsigned int Good() { return 4000000000u; }
  // A negative number is the right kind but out of range, so this case tests the range and not
  // only the type.
  static constexpr const char* kBad = "-1";
  static unsigned int Before() { return 42u; }
  static constexpr const char* kMismatch = "Not an unsigned int";
};
template <>
struct Case<long long> {
  static constexpr const char* kGood = "1099511627776";
  static long long Good() { return 1099511627776LL; }
  // A whole real would be accepted for int; only long long insists on an integer kind, which makes
  // 3.0 the sharpest mismatch.
  static constexpr const char* kBad = "3.0";
  static long long Before() { return 42; }
  static constexpr const char* kMismatch = "Not a long long";
};
template <>
struct Case<double> {
  // 2.5 is exact in binary, so comparing with == involves no rounding.
  static constexpr const char* kGood = "2.5";
  static double Good() { return 2.5; }
  static constexpr const char* kBad = R"("2.5")";
  static double Before() { return 42.0; }
  static constexpr const char* kMismatch = "Not a double";
};

// Each test gets a fresh object with one readable and one mismatching member for T. For int the
// text is {"bad":"7","good":-7}. It must be compact and sorted by name, because the same string is
// both parsed as input and expected, byte for byte, at the end of the error reasons.
template <typename T>
class GetJsonValueTest : public ::testing::Test {
 protected:
  using C = Case<T>;
  // The compact text of the whole object (jsoncpp orders members by key).
  const std::string data_text_ =
      std::string(R"({"bad":)") + C::kBad + R"(,"good":)" + C::kGood + "}";
  // Members are initialised in the order they are declared, so data_text_ has to stay above data_,
  // and data_ above original_.
  const Json::Value data_ = J(data_text_);
  // Copying a Json::Value copies the whole tree, so a change made to data_ could not show up here
  // as well and hide itself.
  const Json::Value original_ = data_;
  T out_ = C::Before();

  // gtest calls this after each test body, also when an assertion in it failed, so every typed
  // test below checks that the source object was left alone.
  void TearDown() override {
    // No read ever adds, removes or changes a member.
    EXPECT_EQ(data_, original_);
    // jsoncpp's non-const operator[] inserts a null member when the key is absent. This names the
    // one key the tests ask for in vain, so such a lookup is easy to recognise.
    EXPECT_FALSE(data_.isMember("missing"));
  }
};

using ScalarTypes = ::testing::Types<std::string, bool, int, unsigned int, long long, double>;
// Each TYPED_TEST below is compiled and run once for every type in the list. Inside them the
// fixture is a dependent base class, which is why its members are reached through this->.
TYPED_TEST_SUITE(GetJsonValueTest, ScalarTypes);

TYPED_TEST(GetJsonValueTest, ReadsMemberInBothForms) {
  using C = typename TestFixture::C;
  GetJsonValue(this->out_, this->data_, "good", true);
  EXPECT_EQ(this->out_, C::Good());
  // Without this reset the optional read could do nothing and the second check would still pass on
  // the value left by the first.
  this->out_ = C::Before();
  GetJsonValue(this->out_, this->data_, "good", false);
  EXPECT_EQ(this->out_, C::Good());
}

TYPED_TEST(GetJsonValueTest, NotAnObjectFailsInBothForms) {
  using C = typename TestFixture::C;
  // Each text doubles as the expected rendering in the reason, so a new entry must be in compact
  // form: "[1,2]" and not "[1, 2]". Null and the empty array are included because they have no
  // members but are still not objects.
  for (const char* text : {"[1,2]", R"("str")", "5", "null", "true", "[]"}) {
    // Optional forgives a missing or mismatching member, not a container of the wrong kind: both
    // forms must throw here.
    for (bool required : {true, false}) {
      SCOPED_TRACE(std::string(text) + (required ? " required" : " optional"));
      const Json::Value data = J(text);
      ExpectJsonValueError([&] { GetJsonValue(this->out_, data, "good", required); },
                           std::string("Not an object, data=") + text);
      EXPECT_EQ(this->out_, C::Before());
    }
  }
}

TYPED_TEST(GetJsonValueTest, RequiredMissingMemberNamesTheKeyAndWholeObject) {
  using C = typename TestFixture::C;
  // The key and the object are both quoted. For bool the reason reads: Missing property: missing,
  // data={"bad":"true","good":true}.
  ExpectJsonValueError([&] { GetJsonValue(this->out_, this->data_, "missing", true); },
                       "Missing property: missing, data=" + this->data_text_);
  EXPECT_EQ(this->out_, C::Before());
}

TYPED_TEST(GetJsonValueTest, RequiredMismatchRendersWholeObjectNotMember) {
  using C = typename TestFixture::C;
  // The reason shows the full object and does not name the member. For unsigned int it is: Not an
  // unsigned int, data={"bad":-1,"good":4000000000}.
  ExpectJsonValueError([&] { GetJsonValue(this->out_, this->data_, "bad", true); },
                       std::string(C::kMismatch) + ", data=" + this->data_text_);
  EXPECT_EQ(this->out_, C::Before());
}

TYPED_TEST(GetJsonValueTest, OptionalReadLeavesOutAloneWhenMissingOrMismatched) {
  using C = typename TestFixture::C;
  // An optional read reports nothing back: after it, the caller can tell "absent" or "mismatch"
  // from "read" only by the value that was in the variable before. That is how a default is
  // supplied.
  GetJsonValue(this->out_, this->data_, "missing", false);
  EXPECT_EQ(this->out_, C::Before());
  GetJsonValue(this->out_, this->data_, "bad", false);
  EXPECT_EQ(this->out_, C::Before());
}

TEST(GetJsonValue, KeyIsMatchedExactlyAndQuotedAsGiven) {
  // One key differs from the requested one only in case, and the other holds a printf conversion,
  // which must reach both the lookup and the reason as plain text.
  const Json::Value data = J(R"({"Key":1,"k%s":2})");
  int out = 0;
  ExpectJsonValueError([&] { GetJsonValue(out, data, "key", true); },
                       R"(Missing property: key, data={"Key":1,"k%s":2})");
  ExpectJsonValueError([&] { GetJsonValue(out, data, "", true); },
                       R"(Missing property: , data={"Key":1,"k%s":2})");
  GetJsonValue(out, data, "k%s", true);
  EXPECT_EQ(out, 2);
}

TEST(GetJsonValue, StringOfAnObjectMemberIsNotAString) {
  const Json::Value data = J(R"({"o":{"x":1},"n":3})");
  std::string out = "kept";
  // The fixture lists "o" before "n", while the reason lists "n" first, following jsoncpp's sorted
  // members.
  ExpectJsonValueError([&] { GetJsonValue(out, data, "o", true); },
                       R"(Not a string, data={"n":3,"o":{"x":1}})");
  EXPECT_EQ(out, "kept");
  // Numbers and truth values are text by jsoncpp's rule.
  GetJsonValue(out, data, "n", true);
  EXPECT_EQ(out, "3");
}

TEST(GetJsonValue, LongLongTakesBothIntegerKindsOnly) {
  Json::Value data = J(R"({"real":3.0,"flag":true,"null":null,"neg":-5})");
  // jsoncpp's reader makes every number that fits a signed 64-bit integer
  // signed; the unsigned kind is built explicitly.
  data["big"] = Json::Value(Json::UInt64{9223372036854775807u});
  // The fixture's kinds are asserted first: if "big" were stored as a signed number, the read
  // below would pass without ever touching the unsigned path.
  ASSERT_EQ(data["big"].type(), Json::uintValue);
  ASSERT_EQ(data["neg"].type(), Json::intValue);
  long long out = 1;
  GetJsonValue(out, data, "neg", true);
  EXPECT_EQ(out, -5);
  GetJsonValue(out, data, "big", true);
  EXPECT_EQ(out, std::numeric_limits<long long>::max());
  for (const char* key : {"real", "flag", "null"}) {
    SCOPED_TRACE(key);
    // The reads above left the largest long long in the variable, and each round needs a known
    // value to prove that neither form writes on a mismatch.
    out = 1;
    GetJsonValue(out, data, key, false);
    EXPECT_EQ(out, 1);
    // All three mismatches give the same reason because it renders the whole object, sorted by
    // name: big, flag, neg, null, real. The real appears as 3.0 and keeps its kind in the text.
    ExpectJsonValueError([&] { GetJsonValue(out, data, key, true); },
                         "Not a long long, data=" + std::string(R"({"big":9223372036854775807,)") +
                             R"("flag":true,"neg":-5,"null":null,"real":3.0})");
    EXPECT_EQ(out, 1);
  }
}

TEST(GetJsonValue, UnsignedAboveLongLongRangeIsAMismatchNotAJsoncppError) {
  // The kind check keeps such a member from asInt64, which would throw
  // jsoncpp's own error even from an optional read.
  const Json::Value data = J(R"({"huge":18446744073709551615})");
  long long out = 1;
  GetJsonValue(out, data, "huge", false);
  EXPECT_EQ(out, 1);
  ExpectJsonValueError([&] { GetJsonValue(out, data, "huge", true); },
                       R"(Not a long long, data={"huge":18446744073709551615})");
  EXPECT_EQ(out, 1);
}

TEST(GetJsonValue, NullMemberFollowsTheConvertibilityRule) {
  // For string and int a null member counts as present and convertible, so even a required read
  // succeeds and overwrites the old value with "" or 0. Long long differs: there null is a
  // mismatch.
  const Json::Value data = J(R"({"n":null})");
  std::string text = "kept";
  int number = 9;
  GetJsonValue(text, data, "n", true);
  GetJsonValue(number, data, "n", true);
  EXPECT_EQ(text, "");
  EXPECT_EQ(number, 0);
}

// --- GetJsonValue<Json::Value> ---------------------------------------------

TEST(GetJsonValueOfValue, CopiesAnyPresentMemberWhole) {
  const Json::Value data = J(R"({"a":[1,{"k":null}],"o":{"x":{"y":2}},"n":null,"s":"t"})");
  const Json::Value original = data;
  for (const char* key : {"a", "o", "n", "s"}) {
    SCOPED_TRACE(key);
    for (bool required : {true, false}) {
      // A new starting value is made for each read, and it equals none of the four members. For
      // "n" this shows that a null member is really copied and not taken for a missing one.
      Json::Value out = "before";
      GetJsonValue(out, data, key, required);
      // data is const, so this lookup uses the const operator[], which adds nothing for an absent
      // key.
      EXPECT_EQ(out, data[key]);
    }
  }
  EXPECT_EQ(data, original);
}

TEST(GetJsonValueOfValue, FailsOnlyForNonObjectAndRequiredMissing) {
  const Json::Value data = J(R"({"a":1})");
  Json::Value out = "before";
  // A Json::Value can hold any kind, so there is no mismatch case here; a missing member and a
  // non-object are the only ways not to get a value.
  GetJsonValue(out, data, "missing", false);
  EXPECT_EQ(out, Json::Value("before"));
  ExpectJsonValueError([&] { GetJsonValue(out, data, "missing", true); },
                       R"(Missing property: missing, data={"a":1})");
  // The container is checked even for an optional read. The temporary array lives until the call
  // is over, so passing it directly is fine.
  ExpectJsonValueError([&] { GetJsonValue(out, J("[1]"), "a", false); }, "Not an object, data=[1]");
  ExpectJsonValueError([&] { GetJsonValue(out, Json::Value(), "a", true); },
                       "Not an object, data=null");
  EXPECT_EQ(out, Json::Value("before"));
  EXPECT_FALSE(data.isMember("missing"));
}

// --- JsonApplyChanges ------------------------------------------------------

struct MergeRow {
  const char* name;
  // Target, changes and expected result are JSON texts, parsed only when the row's test runs, so
  // the table itself needs no Json::Value objects.
  const char* target;
  const char* changes;
  const char* expected;
};

// Keeps test names short and stable: gtest prints a parameter in its list.
void PrintTo(const MergeRow& row, std::ostream* os) { *os << row.name; }

// A null deletes, an object merges member by member, anything else replaces. In DeepMerge, "d" is
// deleted and "g" added under a.b, "c" and "f" are not named and stay, and "e" turns from 0 into
// an object because a member has to go into it. That conversion happens only when something is
// stored: {"x":null} against 5 leaves 5, and {} against an absent member leaves null.
const MergeRow kMergeRows[] = {
    {"NullDeletes", R"({"a":1,"b":2})", R"({"b":null})", R"({"a":1})"},
    {"NullOfAbsentKeyDoesNothing", R"({"a":1,"b":2})", R"({"c":null})", R"({"a":1,"b":2})"},
    {"NestedObjectMerges", R"({"a":{"x":1,"y":2}})", R"({"a":{"y":3,"z":4}})",
     R"({"a":{"x":1,"y":3,"z":4}})"},
    {"NestedNullDeletesAndKeepsEmptyObject", R"({"a":{"x":1}})", R"({"a":{"x":null}})",
     R"({"a":{}})"},
    {"ArrayReplacedWhole", R"({"l":[1,2,3]})", R"({"l":[9]})", R"({"l":[9]})"},
    {"KindMayChange", R"({"a":1})", R"({"a":true})", R"({"a":true})"},
    {"MissingMemberCreatedAndFilled", "{}", R"({"n":{"m":1}})", R"({"n":{"m":1}})"},
    {"EmptyChangeObjectCreatesNull", "{}", R"({"n":{}})", R"({"n":null})"},
    {"EmptyChangeObjectKeepsScalar", R"({"a":5})", R"({"a":{}})", R"({"a":5})"},
    {"EmptyChangesKeepTarget", R"({"a":1,"b":[2]})", "{}", R"({"a":1,"b":[2]})"},
    {"NullChangesHaveNoMembers", R"({"a":1})", "null", R"({"a":1})"},
    {"NumberChangesHaveNoMembers", R"({"a":1})", "5", R"({"a":1})"},
    {"StringChangesHaveNoMembers", R"({"a":1})", R"("s")", R"({"a":1})"},
    {"BoolChangesHaveNoMembers", R"({"a":1})", "true", R"({"a":1})"},
    {"NullTargetBecomesObject", "null", R"({"a":1})", R"({"a":1})"},
    {"NullTargetWithNestedChange", "null", R"({"a":{"b":{}}})", R"({"a":{"b":null}})"},
    {"NullTargetStaysNullForNullChanges", "null", R"({"a":null,"b":null})", "null"},
    {"NullMemberReceivesObject", R"({"a":null})", R"({"a":{"x":1}})", R"({"a":{"x":1}})"},
    {"NullReplacesNothingElse", R"({"a":{"x":1},"b":2})", R"({"a":null,"c":3})",
     R"({"b":2,"c":3})"},
    {"DeepMerge", R"({"a":{"b":{"c":1,"d":[1]},"e":0},"f":1})",
     R"({"a":{"b":{"d":null,"g":"x"},"e":{"h":true}}})",
     R"({"a":{"b":{"c":1,"g":"x"},"e":{"h":true}},"f":1})"},
    {"StringValueReplaces", R"({"a":{"x":1}})", R"({"a":"flat"})", R"({"a":"flat"})"},
    // The cases the header documents: an object change meeting a member that
    // cannot hold members replaces it with the change merged into an empty
    // object; a top-level target of such a kind becomes an object first.
    {"ObjectChangeMeetsNumber", R"({"a":5,"b":1})", R"({"a":{"x":1,"y":null}})",
     R"({"a":{"x":1},"b":1})"},
    {"ObjectChangeMeetsString", R"({"a":"s"})", R"({"a":{"x":{"y":1}}})", R"({"a":{"x":{"y":1}}})"},
    {"ObjectChangeMeetsBool", R"({"a":false})", R"({"a":{"x":1}})", R"({"a":{"x":1}})"},
    {"ObjectChangeMeetsArray", R"({"a":[1,2]})", R"({"a":{"x":1}})", R"({"a":{"x":1}})"},
    {"ObjectChangeMeetsNestedScalar", R"({"a":{"b":7,"c":1}})", R"({"a":{"b":{"x":1}}})",
     R"({"a":{"b":{"x":1},"c":1}})"},
    {"NullChangeOnlyLeavesScalarMember", R"({"a":5})", R"({"a":{"x":null}})", R"({"a":5})"},
    {"ScalarTargetBecomesObject", "5", R"({"a":1})", R"({"a":1})"},
    {"StringTargetBecomesObject", R"("s")", R"({"a":{"b":1}})", R"({"a":{"b":1}})"},
    {"BoolTargetBecomesObject", "true", R"({"a":[1]})", R"({"a":[1]})"},
    {"ArrayTargetBecomesObject", "[1,2]", R"({"a":1})", R"({"a":1})"},
    {"ScalarTargetKeptForNullChanges", "5", R"({"a":null})", "5"},
    {"ScalarTargetKeptForEmptyChanges", "5", "{}", "5"},
    // Earlier and later changes around a replaced member all stay applied.
    {"MixedChangesAllApplied", R"({"a":1,"b":5,"c":1,"d":2})",
     R"({"a":2,"b":{"x":1},"c":null,"d":{"y":null}})", R"({"a":2,"b":{"x":1},"d":2})"},
    // An array change set addresses members by the decimal text of each
    // position.
    {"ArrayChangesUsePositionsAsKeys", R"({"1":"old","k":1})", R"(["a",null,{"x":1}])",
     R"({"0":"a","2":{"x":1},"k":1})"},
    {"ArrayChangesIntoArrayTarget", "[1,2]", R"(["z"])", R"({"0":"z"})"},
    {"EmptyArrayChangesDoNothing", R"({"a":1})", "[]", R"({"a":1})"},
};

class JsonApplyChangesTest : public ::testing::TestWithParam<MergeRow> {};

TEST_P(JsonApplyChangesTest, GivesExpectedDocument) {
  const MergeRow& row = GetParam();
  // The target is changed in place, so it is parsed anew for each row and is the only document
  // here that is not const.
  Json::Value target = J(row.target);
  const Json::Value changes = J(row.changes);
  const Json::Value changes_before = changes;
  JsonApplyChanges(target, changes);
  // jsoncpp's operator== also compares kinds, so the expected text must spell a number as the
  // result holds it: 1 and 1.0 would not match.
  EXPECT_EQ(target, J(row.expected)) << "target " << row.target << " changes " << row.changes;
  EXPECT_EQ(changes, changes_before) << "the change set is only read";
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonApplyChangesTest, ::testing::ValuesIn(kMergeRows),
                         test::RowName<MergeRow>);

// The table has the same case as a whole document; here the member's presence and its null value
// are checked one by one.
TEST(JsonApplyChanges, EmptyChangeObjectMakesMemberNullNotObject) {
  // Equality alone would not tell a null member from an absent one.
  Json::Value target(Json::objectValue);
  JsonApplyChanges(target, J(R"({"n":{}})"));
  // This must be an ASSERT and must come first: target["n"] on the next line would itself create a
  // null member if it were missing, and the check would then pass for the wrong reason.
  ASSERT_TRUE(target.isMember("n"));
  EXPECT_TRUE(target["n"].isNull());
}

TEST(JsonApplyChanges, NestedMemberIsTheSameObjectAfterMerge) {
  // Merging keeps members that the change set does not name, also their
  // kinds (an unsigned figure stays unsigned).
  Json::Value target = J(R"({"a":{"u":1}})");
  // The reader stored 1 as a signed number; replacing it with 4000000000u gives the member a kind
  // and a value that a rebuild through text or int would lose.
  target["a"]["u"] = Json::Value(4000000000u);
  JsonApplyChanges(target, J(R"({"a":{"v":2}})"));
  EXPECT_EQ(target["a"]["u"].type(), Json::uintValue);
  EXPECT_EQ(target["a"]["u"].asUInt(), 4000000000u);
  // The new member comes from the reader, which makes 2 a signed integer, so it equals
  // Json::Value(2) in kind as well.
  EXPECT_EQ(target["a"]["v"], Json::Value(2));
}

// --- JsonValuesEqual ----------------------------------------------------------

// Equality as JSON means it: a number by its value, whichever of jsoncpp's
// kinds holds it, and never through a conversion that rounds (2^53 + 1 is
// not the double 2^53, which it would become on the way to a double).
TEST(JsonValuesEqual, ComparesAsJsonValues) {
  // 2^63 is one more than the largest signed 64-bit value and, being a power of two, exact as a
  // double. That makes it the point where a signed, an unsigned and a real comparison part ways.
  const Json::UInt64 two_to_63 = Json::UInt64{1} << 63;
  struct Row {
    const char* name;
    Json::Value a;
    Json::Value b;
    bool equal;
  };
  // The hard rows sit where a conversion would make unequal numbers equal. The largest signed
  // integer, 2^63 - 1, rounds to 2^63 as a double, and -1 cast to unsigned becomes
  // 18446744073709551615. Elsewhere the kind decides: true is not 1, null is not false, and a null
  // member is not an absent one.
  const Row rows[] = {
      {"int and double", Json::Value(1), Json::Value(1.0), true},
      {"int and unsigned", Json::Value(1), Json::Value(1u), true},
      {"unsigned and double", Json::Value(Json::UInt64{7}), Json::Value(7.0), true},
      {"negative int and double", Json::Value(-3), Json::Value(-3.0), true},
      {"fraction", Json::Value(0), Json::Value(0.5), false},
      {"zero and minus zero", Json::Value(0), Json::Value(-0.0), true},
      {"minus one and the largest unsigned", Json::Value(-1),
       Json::Value(Json::UInt64{18446744073709551615u}), false},
      {"2^63 unsigned and double", Json::Value(two_to_63), Json::Value(9223372036854775808.0),
       true},
      {"2^63 double and the largest int", Json::Value(Json::Int64{9223372036854775807}),
       Json::Value(9223372036854775808.0), false},
      {"2^53 + 1 and the double 2^53", Json::Value(Json::Int64{9007199254740993}),
       Json::Value(9007199254740992.0), false},
      {"1e300 and an int", Json::Value(1e300), Json::Value(1), false},
      {"doubles", Json::Value(0.1), Json::Value(0.1), true},
      {"other doubles", Json::Value(0.1), Json::Value(0.2), false},
      {"true and 1", Json::Value(true), Json::Value(1), false},
      {"null and false", Json::Value(), Json::Value(false), false},
      {"string and number", Json::Value("1"), Json::Value(1), false},
      {"strings", Json::Value("a\xFF"), Json::Value("a\xFF"), true},
      {"other strings", Json::Value("a"), Json::Value("b"), false},
      {"members in another order", J(R"({"a":1,"b":{"x":[1,2],"y":null}})"),
       J(R"({"b":{"y":null,"x":[1.0,2]},"a":1.0})"), true},
      {"one more member, null", J(R"({"a":1})"), J(R"({"a":1,"b":null})"), false},
      {"another member name", J(R"({"a":1})"), J(R"({"b":1})"), false},
      {"nested value", J(R"({"a":{"b":{"c":1}}})"), J(R"({"a":{"b":{"c":2}}})"), false},
      {"elements in another order", J("[1,2]"), J("[2,1]"), false},
      {"a longer array", J("[1,2]"), J("[1,2,3]"), false},
      {"nested numbers of each kind", J(R"([1,{"a":1.0}])"), J(R"([1.0,{"a":1}])"), true},
      {"empty array and object", J("[]"), J("{}"), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(JsonValuesEqual(row.a, row.b), row.equal) << row.name;
    // Each pair is compared both ways, because the two operands may take different branches when
    // their kinds differ.
    EXPECT_EQ(JsonValuesEqual(row.b, row.a), row.equal) << row.name << ", the other way";
  }
}

// The same, from texts as a file spells them: exponents, -0, nesting.
TEST(JsonValuesEqual, ComparesTheValuesOfTexts) {
  // The escaped zero byte in the last pair is matched by one in the other list, where the strings
  // differ only after it; together they show that the comparison does not stop at that byte.
  const std::pair<const char*, const char*> same[] = {
      {"1", "1.0"},
      {"-0", "0.0"},
      {"1e2", "100"},
      {"18446744073709551615", "18446744073709551615"},
      {R"({"a":[1,{"b":2}]})", R"({"a":[1.0,{"b":2e0}]})"},
      {"\"a\\u0000b\"", "\"a\\u0000b\""}};
  // In the last pair the integer is 2^64 - 1 and the real 2^64. Turned into a double, the integer
  // would round up to the real and the two would seem equal.
  const std::pair<const char*, const char*> different[] = {
      {"1", "1.5"},
      {"9007199254740993", "9007199254740992.0"},
      {"-1", "18446744073709551615"},
      {"1", "true"},
      {"0", "null"},
      {"\"1\"", "1"},
      {"[1]", "[1,1]"},
      {"{\"a\":1}", "{\"b\":1}"},
      {"\"a\\u0000b\"", "\"a\\u0000c\""},
      {"18446744073709551615", "18446744073709551616.0"}};
  for (const auto& pair : same) {
    EXPECT_TRUE(JsonValuesEqual(ParsedJson(pair.first), ParsedJson(pair.second))) << pair.first;
    EXPECT_TRUE(JsonValuesEqual(ParsedJson(pair.second), ParsedJson(pair.first))) << pair.second;
  }
  for (const auto& pair : different) {
    EXPECT_FALSE(JsonValuesEqual(ParsedJson(pair.first), ParsedJson(pair.second))) << pair.first;
    EXPECT_FALSE(JsonValuesEqual(ParsedJson(pair.second), ParsedJson(pair.first))) << pair.second;
  }
}

// --- Vec2JsonArr / JsonArr2Vec -----------------------------------------------

TEST(Vec2JsonArr, EmptyVectorGivesEmptyArrayNotNull) {
  // A default Json::Value is null and becomes an array only on the first append, so with no
  // elements the array kind has to be set explicitly.
  const Json::Value array = Vec2JsonArr(std::vector<std::string>{});
  EXPECT_EQ(array.type(), Json::arrayValue);
  EXPECT_EQ(array.size(), 0u);
}

TEST(Vec2JsonArr, KeepsOrderAndEveryByte) {
  // The values are unsorted and include an empty string, a zero byte and a two-byte UTF-8
  // character, so sorting, skipping or cutting at a zero would each show. The explicit length 3
  // keeps the bytes after the zero.
  const std::vector<std::string> values = {"b", "", "a", std::string("x\0y", 3), "\xC3\xBC"};
  const Json::Value array = Vec2JsonArr(values);
  ASSERT_EQ(array.type(), Json::arrayValue);
  // The size is asserted before the loop because values[i] is not bounds-checked: a longer array
  // would read past the end of the vector.
  ASSERT_EQ(array.size(), values.size());
  for (Json::ArrayIndex i = 0; i < array.size(); ++i) {
    EXPECT_EQ(array[i].type(), Json::stringValue);
    EXPECT_EQ(array[i].asString(), values[i]);
  }
  // The way back gives the same vector here because every element is a string; elements that are
  // arrays or objects would be dropped.
  EXPECT_EQ(JsonArr2Vec<std::string>(array), values);
}

struct ArrRow {
  const char* name;
  // The value is held as a Json::Value and not as text, so rows can use either J or a direct
  // constructor.
  Json::Value value;
  std::vector<std::string> expected;
};

// Keeps test names short and stable: gtest prints a parameter in its list.
void PrintTo(const ArrRow& row, std::ostream* os) { *os << row.name; }

// Arrays and objects among the elements are left out without an error, so positions in the result
// need not match those in the input: ["a",[1],{"k":"v"},"b",[]] gives "a","b". A null element is
// kept as an empty string. A value that is itself a scalar or null gives an empty vector, while an
// object is walked like an array, in the order of its member names.
const ArrRow kArrRows[] = {
    {"Strings", J(R"(["x","y",""])"), {"x", "y", ""}},
    {"ArraysAndObjectsLeftOut", J(R"(["a",[1],{"k":"v"},"b",[]])"), {"a", "b"}},
    {"ScalarsAsJsoncppText", J(R"([1,-2,true,null,1.5,"s"])"), {"1", "-2", "true", "", "1.5", "s"}},
    {"EmptyArray", Json::Value(Json::arrayValue), {}},
    {"Null", Json::Value(), {}},
    {"PlainString", Json::Value("abc"), {}},
    {"Number", Json::Value(5), {}},
    {"ObjectGivesValuesInKeyOrder", J(R"({"b":"2","a":"1","c":[3]})"), {"1", "2"}},
};

class JsonArr2VecTest : public ::testing::TestWithParam<ArrRow> {};

TEST_P(JsonArr2VecTest, KeepsReadableElementsInOrder) {
  const ArrRow& row = GetParam();
  // Comparing whole vectors checks the number of elements, their order and their text at once.
  EXPECT_EQ(JsonArr2Vec<std::string>(row.value), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Values, JsonArr2VecTest, ::testing::ValuesIn(kArrRows),
                         test::RowName<ArrRow>);

}  // namespace
}  // namespace vexora
