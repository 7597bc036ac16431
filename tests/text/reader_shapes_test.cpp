// Valid JSON texts of every shape up to kJsonAnyShapeSize: the reader and
// the settings store take each of them, the densest ones included, and
// the value cap above that size still refuses a dense text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "vexora/json_text.h"
#include "vexora/settings.h"

namespace vexora {
namespace {

// `head` + `count` times `item` separated by `separator` + `tail`.
std::string Repeated(const std::string& head, const std::string& item, const std::string& separator,
                     std::size_t count, const std::string& tail) {
  std::string text = head;
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) text += separator;
    text += item;
  }
  return text + tail;
}

// Strings as Python's json.dump writes a list of them: ", " between.
std::string DumpedStrings(std::size_t count) {
  std::string text = "{\"names\": [";
  for (std::size_t i = 0; i < count; ++i) {
    text += (i != 0 ? ", \"n" : "\"n") + std::to_string(i) + "\"";
  }
  return text + "]}";
}

struct Shape {
  const char* name;
  std::function<std::string(std::size_t)> text;  // of about the given size, an object
};

// The densest shapes there are, each grown to the bound: two bytes a value.
std::vector<Shape> Shapes() {
  return {
      {"zeros in an object",
       [](std::size_t size) { return Repeated("{\"l\":[", "0", ",", (size - 8) / 2, "]}"); }},
      {"empty arrays",
       [](std::size_t size) { return Repeated("{\"l\":[", "[]", ",", (size - 8) / 3, "]}"); }},
      {"empty objects",
       [](std::size_t size) { return Repeated("{\"l\":[", "{}", ",", (size - 8) / 3, "]}"); }},
      {"empty strings",
       [](std::size_t size) { return Repeated("{\"l\":[", "\"\"", ",", (size - 8) / 3, "]}"); }},
      {"members holding zero",
       [](std::size_t size) { return Repeated("{", "\"\":0", ",", (size - 2) / 5, "}"); }},
      {"nesting 127 deep, over and over",
       [](std::size_t size) {
         const std::string deep = std::string(126, '[') + std::string(126, ']');
         return Repeated("{\"l\":[", deep, ",", (size - 8) / (deep.size() + 1), "]}");
       }},
      {"json.dump strings", [](std::size_t size) { return DumpedStrings(size / 12); }},
  };
}

// The texts of the report that every program failed to start on, and
// each of the densest shapes at kJsonAnyShapeSize, read as they are.
TEST(ReaderShapes, EveryValidTextUpToTheBoundLoads) {
  std::vector<std::pair<std::string, std::string>> texts = {
      {"100000 zeros", Repeated("{\"l\":[", "0", ",", 100000, "]}")},
      {"50000 json.dump strings", DumpedStrings(50000)},
  };
  for (const Shape& shape : Shapes()) {
    std::string text = shape.text(kJsonAnyShapeSize);
    ASSERT_LE(text.size(), kJsonAnyShapeSize) << shape.name;
    texts.emplace_back(shape.name, std::move(text));
  }
  for (const auto& [name, text] : texts) {
    Json::Value out;
    std::string error;
    EXPECT_TRUE(ParseJson(text, out, &error))
        << name << " (" << text.size() << " bytes): " << error;
    EXPECT_TRUE(out.isObject()) << name;
  }
}

// The store loads such a file: Instance() of every program would throw
// 1200 otherwise.
TEST(ReaderShapes, TheStoreLoadsADenseFileOfTheReport) {
  test::TempDir dir;
  const std::string path = dir.File("settings");
  const std::string meminfo = dir.File("meminfo");
  test::WriteFile(meminfo, "MemTotal: 2097152 kB\n");
  for (const std::string& text :
       {Repeated("{\"l\":[", "0", ",", 100000, "]}"), DumpedStrings(50000)}) {
    test::WriteFile(path, text);
    Json::Value data;
    EXPECT_NO_THROW(data = settings::Settings(path, meminfo).GetData()) << text.size() << " bytes";
    EXPECT_TRUE(data["enable_keyword_filter"].asBool());
  }
}

// Above the bound a dense text is still refused once it passes the cap,
// so that a 16 MiB file of "[0,0,...]" cannot cost fifty times its size.
TEST(ReaderShapes, ADenseTextAboveTheBoundIsRefusedAtTheCap) {
  // [0,...,0] with k zeros: 2k + 1 bytes, k + 1 values.
  std::size_t k = kJsonAnyShapeSize / 2;
  while (k + 2 <= MaxJsonValues(2 * (k + 1) + 1)) ++k;
  ASSERT_GT(2 * k + 1, kJsonAnyShapeSize);
  Json::Value out;
  std::string error;
  EXPECT_TRUE(ParseJson(Repeated("[", "0", ",", k, "]"), out, &error)) << error;
  EXPECT_FALSE(ParseJson(Repeated("[", "0", ",", k + 1, "]"), out, &error));
  EXPECT_EQ(error.rfind("too many values for the size of the text", 0), 0u) << error;
}

}  // namespace
}  // namespace vexora
