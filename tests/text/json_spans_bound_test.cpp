// The size bound of ParseJsonSpans, whose offsets are 32-bit: a text of
// 4 GiB - 1 bytes or more is refused before any of its bytes is read, and one byte
// less is read. The texts are mappings that cost no memory: no page is
// readable but the first, so a read past the bound would crash the test.
#include <gtest/gtest.h>
#include <json/value.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "text/parser.h"
#include "vexora/json_text.h"

namespace vexora {
namespace {

TEST(ParseJsonSpansBound, ATextOf4GiBIsRefusedUnreadAndOneByteLessIsRead) {
  if (sizeof(std::size_t) < 8) {
    GTEST_SKIP() << "a 32-bit address space holds no text of 4 GiB";
  }
  const std::size_t size = kNoJsonSpan;  // the first size refused
  void* mapped =
      ::mmap(nullptr, size + 1, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED) << std::strerror(errno);
  ASSERT_EQ(::mprotect(mapped, 4096, PROT_READ), 0) << std::strerror(errno);
  const char* text = static_cast<const char*>(mapped);
  for (const std::size_t refused : {size, size + 1}) {
    Json::Value document("untouched");
    std::vector<JsonSpan> spans(1);
    const detail::Result result = detail::ParseJsonSpansText(text, refused, &document, spans);
    EXPECT_FALSE(result.ok()) << refused;
    EXPECT_EQ(result.reason, "text of 4 GiB - 1 bytes or more, beyond the offsets of spans")
        << refused;
    EXPECT_EQ(document, Json::Value("untouched")) << refused;
    EXPECT_EQ(spans.size(), 1u) << refused;
  }
  // One byte less is read: its first byte, a NUL, is no value.
  Json::Value document;
  std::vector<JsonSpan> spans;
  const detail::Result read = detail::ParseJsonSpansText(text, size - 1, &document, spans);
  EXPECT_FALSE(read.ok());
  EXPECT_EQ(read.reason, "value expected at offset 0");
  ASSERT_EQ(::munmap(mapped, size + 1), 0) << std::strerror(errno);
}

}  // namespace
}  // namespace vexora
