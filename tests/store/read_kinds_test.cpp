// The store's three typed reads, Get(key), Get(key, fallback) and GetAt,
// over values of every kind: each reads a member by the one rule of
// "readable as T", so a value either gives the same T through all three or
// gives T's default and the fallback.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "temp_dir.h"
#include "vexora/settings.h"

namespace vexora {
namespace settings {
namespace {

using test::TempDir;
using test::WriteFile;

// What a value reads as, for each T; nullopt: not readable as that T.
struct Row {
  const char* json;
  std::optional<bool> as_bool;
  std::optional<int> as_int;
  std::optional<std::string> as_string;
};

const Row kRows[] = {
    {"true", true, 1, "true"},
    {"false", false, 0, "false"},
    {"0", false, 0, "0"},
    {"7", true, 7, "7"},
    {"-3", true, -3, "-3"},
    {"0.5", true, 0, "0.5"},
    {"-2.7", true, -2, "-2.7000000000000002"},
    {"3.0", true, 3, "3.0"},
    {"4294967296", true, std::nullopt, "4294967296"},
    {"null", std::nullopt, std::nullopt, std::nullopt},
    {R"("false")", std::nullopt, std::nullopt, "false"},
    {R"("true")", std::nullopt, std::nullopt, "true"},
    {R"("7")", std::nullopt, std::nullopt, "7"},
    {R"("")", std::nullopt, std::nullopt, ""},
    {"[]", std::nullopt, std::nullopt, std::nullopt},
    {"[true]", std::nullopt, std::nullopt, std::nullopt},
    {"{}", std::nullopt, std::nullopt, std::nullopt},
    {R"({"a":1})", std::nullopt, std::nullopt, std::nullopt},
};

// The three reads of member "m" as T, with `fallback` where a read takes
// one, checked against what the row says.
template <typename T>
void ExpectReads(const Settings& store, const std::optional<T>& reads, const T& fallback,
                 const char* json) {
  SCOPED_TRACE(std::string("value ") + json);
  EXPECT_EQ(store.Get<T>("m"), reads.value_or(T())) << "Get(key)";
  EXPECT_EQ(store.Get<T>("m", fallback), reads.value_or(fallback)) << "Get(key, fallback)";
  EXPECT_EQ(store.GetAt<T>("/m", fallback), reads.value_or(fallback)) << "GetAt";
  EXPECT_EQ(store.GetAt<T>("/nested/m", fallback), reads.value_or(fallback)) << "GetAt nested";
}

TEST(ReadKinds, EveryReadAgreesOnWhatIsReadable) {
  TempDir dir;
  const std::string path = dir.File("settings");
  const std::string meminfo = dir.File("meminfo");
  WriteFile(meminfo, "MemTotal: 2097152 kB\n");
  for (const Row& row : kRows) {
    WriteFile(path, std::string(R"({"m":)") + row.json + R"(,"nested":{"m":)" + row.json + "}}");
    const Settings store(path, meminfo);
    // Each fallback differs from every value the row reads, so that a read
    // that gives the fallback cannot pass for one that read the member.
    ExpectReads<bool>(store, row.as_bool, !row.as_bool.value_or(false), row.json);
    ExpectReads<int>(store, row.as_int, 12345, row.json);
    ExpectReads<std::string>(store, row.as_string, "the fallback", row.json);
  }
}

}  // namespace
}  // namespace settings
}  // namespace vexora
