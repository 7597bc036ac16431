// Which numbers of a settings file a document cannot hold as spelled.
#include "edits/number_spelling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexora {
namespace tool {
namespace {

struct Row {
  const char* number;
  const char* written;  // nullptr: held exactly
};

TEST(InexactNumbers, ReportsOnlyNumbersThatChangeTheirValue) {
  const Row rows[] = {
      {"1", nullptr},
      {"1.50", nullptr},
      {"1e2", nullptr},
      {"0.1", nullptr},
      {"-0.0", nullptr},
      {"18446744073709551615", nullptr},
      {"-9223372036854775808", nullptr},
      {"9007199254740993.0", "9007199254740992.0"},
      {"123456789012345678901234567890", "1.2345678901234568e+29"},
      {"-9223372036854775809", "-9223372036854775808.0"},
      {"18446744073709551616", nullptr},  // 2^64: a double holds it
      {"18446744073709551617", "18446744073709551616.0"},
      {"-0", "0"},
      {"1e-400", "0.0"},
      {"0.1000000000000000000001", "0.1"},
  };
  for (const Row& row : rows) {
    const std::vector<InexactNumber> found =
        InexactNumbers(std::string("{\"n\": ") + row.number + "}");
    if (row.written == nullptr) {
      EXPECT_TRUE(found.empty()) << row.number << " reported as " << found[0].written;
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << row.number;
    EXPECT_EQ(found[0].pointer, "/n");
    EXPECT_EQ(found[0].spelled, row.number);
    EXPECT_EQ(found[0].written, row.written);
  }
}

TEST(InexactNumbers, NamesEachByItsPointer) {
  const std::string text = R"({"a": -0, "list": [1, 2, {"x/y": [1e-400]}],
      "s": "-0 in a string", "k~\"e": 2, "t": true, "u": null})";
  std::vector<std::string> pointers;
  for (const InexactNumber& n : InexactNumbers(text)) pointers.push_back(n.pointer);
  EXPECT_EQ(pointers, (std::vector<std::string>{"/a", "/list/2/x~1y/0"}));
  EXPECT_EQ(InexactNumbers("-0")[0].pointer, "");
}

}  // namespace
}  // namespace tool
}  // namespace vexora
