// Test-only: large JSON texts for the tests that run out of memory on
// purpose, and whether this build can run them at all.
#ifndef VEXORA_TESTS_LARGE_TEXTS_H_
#define VEXORA_TESTS_LARGE_TEXTS_H_

#include <string>

namespace vexora {
namespace test {

// The sanitizers reserve far more address space than an address-space
// limit that makes a load run out of memory leaves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// {"k0":[0],"k1":[1],...}: `members` members, two values each, whose tree
// costs far more memory than their text.
inline std::string ObjectOfSmallArrays(int members) {
  std::string text = "{";
  for (int i = 0; i < members; ++i) {
    text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":[" + std::to_string(i) + "]";
  }
  return text + "}";
}

}  // namespace test
}  // namespace vexora

#endif  // VEXORA_TESTS_LARGE_TEXTS_H_
