// Test-only: documents for the tests of the reader, the writer and the
// whole-file write: arrays nested to a depth, and random documents near
// every limit of the text.
#ifndef VEXORA_TESTS_RANDOM_DOCUMENTS_H_
#define VEXORA_TESTS_RANDOM_DOCUMENTS_H_

#include <json/value.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "vexora/json_text.h"

namespace vexora {
namespace test {

// `depth` arrays, one inside the other, around `inner`.
inline Json::Value Nested(int depth, Json::Value inner = Json::Value(Json::arrayValue)) {
  for (int i = 1; i < depth; ++i) {
    Json::Value outer(Json::arrayValue);
    outer.append(std::move(inner));
    inner = std::move(outer);
  }
  return inner;
}

// Random documents near every limit: deep, wide, dense, with numbers at the
// edges of their kinds and strings of random bytes.
class DocumentGenerator {
 public:
  explicit DocumentGenerator(unsigned seed) : state_(seed) {}

  Json::Value Document() {
    depth_budget_ = static_cast<int>(Next() % (kMaxJsonDepth + 4));
    return Value(0);
  }

 private:
  std::uint64_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_ >> 17;
  }

  Json::Value Value(int depth) {
    const std::uint64_t kind = Next() % 10;
    if (depth < depth_budget_ && kind < 4) {
      const bool object = kind < 2;
      Json::Value container(object ? Json::objectValue : Json::arrayValue);
      const std::uint64_t members = depth + 1 < depth_budget_ ? Next() % 3 + 1 : Next() % 200;
      for (std::uint64_t i = 0; i < members; ++i) {
        if (object) {
          container[Text(Next() % 6)] = Value(depth + 1);
        } else {
          container.append(Value(depth + 1));
        }
      }
      return container;
    }
    switch (kind) {
      case 4:
        return Text(Next() % 12);
      case 5: {
        static const double kEdges[] = {
            0.1, -0.0, 1e308, 4.9e-324, 2.2250738585072014e-308, 1.0 / 3, 123456789012345678.0,
            1e-7};
        return kEdges[Next() % (sizeof kEdges / sizeof kEdges[0])];
      }
      case 6: {
        static const Json::Int64 kEdges[] = {0, -1, INT64_MIN, INT64_MAX, 2147483648LL};
        return kEdges[Next() % (sizeof kEdges / sizeof kEdges[0])];
      }
      case 7:
        return Json::UInt64{UINT64_MAX - Next() % 3};
      case 8:
        return Next() % 2 == 0;
      default:
        return Next() % 50 == 0 ? Json::Value(std::numeric_limits<double>::infinity())
                                : Json::Value();
    }
  }

  // Mostly printable text; now and then a control character, a NUL, a
  // multibyte character or a byte that is not UTF-8.
  std::string Text(std::uint64_t length) {
    static const char* const kPieces[] = {
        "a",    "\"", "\\", "\n", std::string("\0", 1).c_str(), "\xC3\xA9", "\xF0\x9F\x98\x80",
        "\x7F", "/"};
    std::string text;
    for (std::uint64_t i = 0; i < length; ++i) {
      const std::uint64_t pick = Next() % 40;
      if (pick < 9) {
        text += pick == 4 ? std::string(1, '\0') : std::string(kPieces[pick]);
      } else if (pick == 9 && Next() % 8 == 0) {
        text += '\xFF';
      } else {
        text += static_cast<char>('a' + pick % 26);
      }
    }
    return text;
  }

  std::uint64_t state_;
  int depth_budget_ = 0;
};

}  // namespace test
}  // namespace vexora

#endif  // VEXORA_TESTS_RANDOM_DOCUMENTS_H_
