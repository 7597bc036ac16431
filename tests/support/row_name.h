// Test-only: the names of the cases of a table-driven TEST_P.
//
// Typical usage:
//   INSTANTIATE_TEST_SUITE_P(Rows, ErrorMessageTest, ::testing::ValuesIn(kRows),
//                            test::RowName<MessageRow>);
#ifndef VEXORA_TESTS_ROW_NAME_H_
#define VEXORA_TESTS_ROW_NAME_H_

#include <gtest/gtest.h>

#include <string>

namespace vexora {
namespace test {

// Each case is named after its row's `name`, so that CTest's test names stay
// short and stable whatever the row holds.
template <typename Row>
std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  return std::string(info.param.name);
}

}  // namespace test
}  // namespace vexora

#endif  // VEXORA_TESTS_ROW_NAME_H_
