// Which bytes of a JSON string need a second look, shared by the reader and
// the writer so that both step over the same plain bytes eight at a time.
//
// Strings are byte strings: a byte of 0x80 or above is plain, whether or not
// it is part of valid UTF-8, and is read and written as it is (as jsoncpp
// does). Only the bytes that JSON itself gives a meaning inside a string
// are special: the control characters below 0x20, which must be escaped,
// '"' and '\\'.
#ifndef VEXORA_SRC_TEXT_STRING_BYTES_H_
#define VEXORA_SRC_TEXT_STRING_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vexora {
namespace detail {

// Whether any of the eight bytes at `p` is one a JSON string cannot hold
// as it is: a control character, '"' or '\\'.
inline bool HasJsonSpecialByte(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  // (x - n * 0x01...) & ~x & 0x80... is non-zero exactly when some byte of
  // x is below n (for n <= 0x80), whatever the other bytes hold: the lowest
  // such byte, reached by no borrow, wraps to a byte with its high bit set
  // while its own high bit is clear; when no byte is below n nothing
  // borrows, and a byte minus n has its high bit set only where the byte's
  // own was, which ~x masks. A byte equal to c is a byte of x ^ c below 1.
  const auto below = [](std::uint64_t x, std::uint64_t n) { return (x - kOnes * n) & ~x & kHighs; };
  return (below(word, 0x20) | below(word ^ (kOnes * '"'), 1) | below(word ^ (kOnes * '\\'), 1)) !=
         0;
}

// HasJsonSpecialByte for the `n` < 8 bytes at `p`.
inline bool HasJsonSpecialByteIn(const char* p, std::size_t n) {
  char word[8] = {'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'};
  std::memcpy(word, p, n);
  return HasJsonSpecialByte(word);
}

}  // namespace detail
}  // namespace vexora

#endif  // VEXORA_SRC_TEXT_STRING_BYTES_H_
