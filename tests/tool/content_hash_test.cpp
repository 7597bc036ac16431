// The content hash against the test vectors of FIPS 180-2 (and the empty
// message), and the spelling --expect takes.
#include "cli/content_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace vexora {
namespace tool {
namespace {

TEST(ContentHash, IsTheSha256OfTheBytesInLowercaseHex) {
  struct Row {
    std::string bytes;
    const char* hash;
  };
  const Row rows[] = {
      {"", "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "sha256:248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "sha256:cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Every byte counts, a NUL too.
      {std::string("abc\0", 4),
       "sha256:dc1114cd074914bd872cc1f9a23ec910ea2203bc79779ab2e17da25782a624fc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes.substr(0, 60));
    EXPECT_EQ(ContentHash(true, row.bytes), row.hash);
    EXPECT_TRUE(IsContentHash(row.hash));
  }
  EXPECT_EQ(ContentHash(false, ""), "none");
}

TEST(ContentHash, ExpectTakesOnlyTheSpellingItPrints) {
  const std::string digits(64, 'a');
  for (const std::string& text : {std::string("none"), "sha256:" + digits,
                                  "sha256:0123456789abcdef" + std::string(48, 'f')}) {
    EXPECT_TRUE(IsContentHash(text)) << text;
  }
  for (const std::string& text :
       {std::string(""), std::string("None"), std::string("sha256:"), "sha256:" + digits.substr(1),
        "sha256:" + digits + "a", "SHA256:" + digits, "sha256:" + std::string(64, 'A'),
        "sha256:" + std::string(63, 'a') + "g", "sha512:" + digits, digits}) {
    EXPECT_FALSE(IsContentHash(text)) << text;
  }
}

}  // namespace
}  // namespace tool
}  // namespace vexora
