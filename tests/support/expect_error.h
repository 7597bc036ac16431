// Test-only: expecting a vexora::Error with its code and reason, as one
// assertion (in the manner of EXPECT_THROW with a message check).
//
// Typical usage:
//   EXPECT_VEXORA_ERROR(store.Save(), Error::SAVE_SETTINGS_ERROR, "Save settings error");
//   checks.Expect(ThrowsError([&] { store.Reload(); }, Error::LOAD_SETTINGS_ERROR), "reload");
#ifndef VEXORA_TESTS_EXPECT_ERROR_H_
#define VEXORA_TESTS_EXPECT_ERROR_H_

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vexora/error.h"

namespace vexora {
namespace test {

// Whether `call` throws an Error with `code` and, when `reason` is given,
// exactly that reason as what() and the composed message that follows
// from the two. Any other exception passes out.
inline ::testing::AssertionResult ThrowsError(const std::function<void()>& call,
                                              Error::ErrorCode code, const char* reason = nullptr) {
  try {
    call();
  } catch (const Error& e) {
    if (e.code() != code) {
      return ::testing::AssertionFailure()
             << "Error code " << static_cast<int>(e.code()) << ", expected "
             << static_cast<int>(code) << " (reason \"" << e.what() << "\")";
    }
    if (reason == nullptr) return ::testing::AssertionSuccess();
    if (std::string(e.what()) != reason) {
      return ::testing::AssertionFailure()
             << "reason \"" << e.what() << "\", expected \"" << reason << "\"";
    }
    const Error expected(code, reason);
    if (std::string(e.message()) != expected.message()) {
      return ::testing::AssertionFailure()
             << "message \"" << e.message() << "\", expected \"" << expected.message() << "\"";
    }
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no Error thrown";
}

}  // namespace test
}  // namespace vexora

// `statement` throws vexora::Error `code` with exactly `reason`.
#define EXPECT_VEXORA_ERROR(statement, code, reason) \
  EXPECT_TRUE(::vexora::test::ThrowsError([&] { statement; }, (code), (reason)))

#endif  // VEXORA_TESTS_EXPECT_ERROR_H_
