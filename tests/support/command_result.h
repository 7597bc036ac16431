// What a run of a command gave, and the check of all three at once, so that
// a test that expects one output also sees an unexpected other.
#ifndef VEXORA_TESTS_SUPPORT_COMMAND_RESULT_H_
#define VEXORA_TESTS_SUPPORT_COMMAND_RESULT_H_

#include <gtest/gtest.h>

#include <string>

namespace vexora {
namespace test {

struct CommandResult {
  int status;  // the exit status, or 128 + signal number
  std::string out;
  std::string err;
};

}  // namespace test
}  // namespace vexora

// Expects `result` (a CommandResult) to hold exactly this status, standard
// output and standard error.
#define EXPECT_RESULT(result, status_, out_, err_)      \
  do {                                                  \
    const ::vexora::test::CommandResult& r_ = (result); \
    EXPECT_EQ(r_.status, status_);                      \
    EXPECT_EQ(r_.out, out_);                            \
    EXPECT_EQ(r_.err, err_);                            \
  } while (0)

#endif  // VEXORA_TESTS_SUPPORT_COMMAND_RESULT_H_
