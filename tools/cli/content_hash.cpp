#include "cli/content_hash.h"

#include <nettle/sha2.h>

#include <cstdint>

namespace vexora {
namespace tool {
namespace {

constexpr char kPrefix[] = "sha256:";
constexpr std::size_t kPrefixSize = sizeof kPrefix - 1;
constexpr char kHexDigits[] = "0123456789abcdef";
// Two hex digits a byte of the digest.
constexpr std::size_t kHexSize = std::size_t{2} * SHA256_DIGEST_SIZE;

}  // namespace

std::string ContentHash(bool exists, const std::string& bytes) {
  if (!exists) return kNoFileHash;
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  std::string text = kPrefix;
  for (const std::uint8_t byte : digest) {
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0xf];
  }
  return text;
}

bool IsContentHash(const std::string& text) {
  if (text == kNoFileHash) return true;
  if (text.size() != kPrefixSize + kHexSize || text.compare(0, kPrefixSize, kPrefix) != 0) {
    return false;
  }
  for (std::size_t i = kPrefixSize; i < text.size(); ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace tool
}  // namespace vexora
