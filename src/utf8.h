// The one UTF-8 rule of the library, shared by the reader (which refuses
// text that breaks it) and the writer (which refuses to write a document the
// reader would refuse). RFC 3629: shortest form only, no encoded UTF-16
// surrogates, nothing above U+10FFFF.
#ifndef VEXORA_SRC_UTF8_H_
#define VEXORA_SRC_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vexora {
namespace detail {

// The end of the UTF-8 sequence that starts at `p`, a byte >= 0x80, or
// nullptr when no valid sequence starts there.
inline const char* Utf8SequenceEnd(const char* p, const char* end) {
  const auto byte = [p](std::ptrdiff_t i) { return static_cast<unsigned char>(p[i]); };
  const unsigned char lead = byte(0);
  int length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // UTF-16 surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return nullptr;
  }
  if (end - p < length || byte(1) < low || byte(1) > high) {
    return nullptr;
  }
  for (int i = 2; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      return nullptr;
    }
  }
  return p + length;
}

// Whether any of the eight bytes at `p` is one a JSON string cannot hold
// as it is (a control character, '"' or '\\') or starts a UTF-8 sequence
// (>= 0x80): the reader and the writer step over the others eight at a time.
inline bool HasJsonSpecialByte(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  // (x - 0x01...) & ~x & 0x80... is non-zero exactly when some byte of x is
  // 0 and, with 0x20 for 0x01, when some byte is below 0x20, for x whose
  // bytes are all below 0x80; any other x is caught by its high bits.
  const auto zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const std::uint64_t controls = (word - kOnes * 0x20) & ~word & kHighs;
  return ((word & kHighs) | controls | zero(word ^ (kOnes * '"')) | zero(word ^ (kOnes * '\\'))) !=
         0;
}

// HasJsonSpecialByte for the `n` < 8 bytes at `p`.
inline bool HasJsonSpecialByteIn(const char* p, std::size_t n) {
  char word[8] = {'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'};
  std::memcpy(word, p, n);
  return HasJsonSpecialByte(word);
}

inline bool IsUtf8(const char* p, const char* end) {
  while (p != end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
    } else if ((p = Utf8SequenceEnd(p, end)) == nullptr) {
      return false;
    }
  }
  return true;
}

}  // namespace detail
}  // namespace vexora

#endif  // VEXORA_SRC_UTF8_H_
