// vexora::Error: the composed message kept in the std::runtime_error base,
// what() answering with the reason alone through every reference type, and
// the numeric codes.
#include "vexora/error.h"
#include "row_name.h"

#include <gtest/gtest.h>

#include <exception>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace vexora {
namespace {

static_assert(std::is_base_of<std::runtime_error, Error>::value,
              "Error must be catchable as std::runtime_error");
static_assert(std::has_virtual_destructor<Error>::value, "Error is destroyed through its base");
static_assert(std::is_convertible<Error::ErrorCode, Error>::value,
              "callers may write Error e = Error::JSON_VALUE_ERROR;");

TEST(ErrorCodes, HaveTheirFixedValues) {
  EXPECT_EQ(static_cast<int>(Error::JSON_VALUE_ERROR), 120);
  EXPECT_EQ(static_cast<int>(Error::LOAD_SETTINGS_ERROR), 1200);
  EXPECT_EQ(static_cast<int>(Error::SAVE_SETTINGS_ERROR), 1201);
}

struct MessageRow {
  const char* name;
  Error::ErrorCode code;
  bool with_reason;
  std::string reason;
  std::string message;
};

// Keeps test names short and stable: gtest prints a parameter in its list.
void PrintTo(const MessageRow& row, std::ostream* os) { *os << row.name; }

class ErrorMessageTest : public ::testing::TestWithParam<MessageRow> {
 protected:
  Error Make() const {
    const MessageRow& row = GetParam();
    return row.with_reason ? Error(row.code, row.reason) : Error(row.code);
  }
};

TEST_P(ErrorMessageTest, ComposesMessageAndKeepsReasonForWhat) {
  const MessageRow& row = GetParam();
  const Error error = Make();
  EXPECT_EQ(error.code(), row.code);
  EXPECT_EQ(std::string(error.message()), row.message);
  EXPECT_EQ(std::string(error.what()), row.reason);
  // The base class's own what(), called non-virtually, is the composed text.
  EXPECT_EQ(std::string(error.std::runtime_error::what()), row.message);
}

TEST_P(ErrorMessageTest, WhatThroughBaseReferencesIsTheReason) {
  const MessageRow& row = GetParam();
  try {
    throw Make();
  } catch (const std::exception& caught) {
    EXPECT_EQ(std::string(caught.what()), row.reason);
  }
  try {
    throw Make();
  } catch (const std::runtime_error& caught) {
    EXPECT_EQ(std::string(caught.what()), row.reason);
  }
  try {
    throw Make();
  } catch (const Error& caught) {
    EXPECT_EQ(caught.code(), row.code);
    EXPECT_EQ(std::string(caught.message()), row.message);
  }
}

TEST_P(ErrorMessageTest, CopiesOwnTheirTexts) {
  const MessageRow& row = GetParam();
  Error target(Error::SAVE_SETTINGS_ERROR, "placeholder that is longer than any reason here");
  {
    const Error original = Make();
    const Error copy(original);
    EXPECT_EQ(copy.code(), row.code);
    EXPECT_EQ(std::string(copy.what()), row.reason);
    EXPECT_EQ(std::string(copy.message()), row.message);
    target = original;
  }
  // The original is gone; the assigned Error still answers with its own copy.
  EXPECT_EQ(target.code(), row.code);
  EXPECT_EQ(std::string(target.what()), row.reason);
  EXPECT_EQ(std::string(target.message()), row.message);
}

const MessageRow kMessageRows[] = {
    {"SaveWithReason", Error::SAVE_SETTINGS_ERROR, true, "Save settings error",
     "Vexora error, code=1201, reason=[Save settings error]"},
    {"LoadWithReason", Error::LOAD_SETTINGS_ERROR, true, "Load settings error",
     "Vexora error, code=1200, reason=[Load settings error]"},
    {"CodeOnly", Error::JSON_VALUE_ERROR, false, "", "Vexora error, code=120"},
    // An empty reason composes exactly like no reason: no ", reason=[" and
    // no closing bracket.
    {"EmptyReason", Error::JSON_VALUE_ERROR, true, "", "Vexora error, code=120"},
    // Brackets and percent signs are copied unchanged, never escaped.
    {"BracketsAndPercent", Error::JSON_VALUE_ERROR, true, "a]b[c %s %d 100%",
     "Vexora error, code=120, reason=[a]b[c %s %d 100%]"},
    {"BlanksKept", Error::SAVE_SETTINGS_ERROR, true, "  padded  ",
     "Vexora error, code=1201, reason=[  padded  ]"},
    {"NewlineAndUtf8", Error::LOAD_SETTINGS_ERROR, true, "line1\nzwei \xC3\xBC",
     "Vexora error, code=1200, reason=[line1\nzwei \xC3\xBC]"},
    // Codes beyond the library's three are the package's own; they are
    // written as plain decimal integers. (Values must stay inside the
    // enumeration's range, 0 to 2047.)
    {"OtherCode", static_cast<Error::ErrorCode>(7), true, "x", "Vexora error, code=7, reason=[x]"},
    {"ZeroCode", static_cast<Error::ErrorCode>(0), false, "", "Vexora error, code=0"},
};

INSTANTIATE_TEST_SUITE_P(Rows, ErrorMessageTest, ::testing::ValuesIn(kMessageRows),
                         test::RowName<MessageRow>);

}  // namespace
}  // namespace vexora
