// Inputs that end in the middle of a token, one for each state of the strict
// reader, and the conformance corpus moved to the end of a large buffer.
//
// Each text is handed to the reader in a heap buffer of exactly its size and
// of at least 64 bytes, past std::string's inline buffer, so a read beyond
// its end is a read outside the allocation: AddressSanitizer reports it on
// the plain run of this suite (preset asan). Short texts inside a string's
// inline buffer, or a buffer with room to spare, would hide it.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "vexora/json_io.h"

namespace vexora {
namespace {

using test::DataPath;
using test::ReadFile;

constexpr std::size_t kMinimumSize = 64;

// A copy whose allocation ends right after its last byte (and the
// terminating NUL that std::string keeps).
std::string ExactCopy(const std::string& text) { return std::string(text.begin(), text.end()); }

// The files of a folder below tests/data whose names end in `suffix`, sorted.
std::vector<std::string> DataFiles(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(DataPath(folder).c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        names.push_back(name);
      }
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// tests/data/truncated/NAME.json ends in the state NAME describes; the file
// followed by `completion` is a valid document, so the input is refused
// only for ending where it does.
struct Truncated {
  const char* name;
  const char* completion;
};

const Truncated kTruncated[] = {
    {"literal-true-after-t", "rue}"},
    {"literal-true-after-tr", "ue}"},
    {"literal-false-after-f", "alse}"},
    {"literal-false-after-fals", "e}"},
    {"literal-null-after-n", "ull}"},
    {"literal-null-after-nu", "ll}"},
    {"number-after-minus", "1}"},
    {"number-after-point", "5}"},
    {"number-after-exponent", "5}"},
    {"number-after-exponent-plus", "5}"},
    {"number-after-exponent-minus", "3}"},
    {"string-inside", "\"}"},
    {"string-after-backslash", "n\"}"},
    {"string-after-u", "00e9\"}"},
    {"string-inside-u-escape", "e9\"}"},
    {"string-after-high-surrogate", "\\uDE00\"}"},
    {"string-after-high-surrogate-backslash", "uDE00\"}"},
    {"string-inside-low-surrogate", "00\"}"},
    // Cut inside a multibyte character: the reader takes bytes of 0x80 and
    // above as plain ones, so these are unterminated strings like
    // string-inside, each ending in such a byte where the scan of plain
    // bytes must not read past the end.
    {"string-inside-utf8-two-byte", "\xA9\"}"},
    {"string-inside-utf8-three-byte", "\xAC\"}"},
    {"string-inside-utf8-four-byte", "\x80\"}"},
    {"array-after-open", "1]}"},
    {"array-after-value", "]}"},
    {"array-after-comma", "2]}"},
    {"array-after-comma-and-space", "2]}"},
    {"object-after-open", "\"k\": 1}}"},
    {"object-inside-key", "y\": 1}}"},
    {"object-after-key", ": 1}}"},
    {"object-after-colon", " 1}}"},
    {"object-after-value", "}}"},
    {"object-after-comma", " \"k2\": 2}}"},
    {"top-level-literal-after-nul", "l"},
    {"top-level-number-after-minus", "0"},
};

// Shown in the test's name and its messages instead of the struct's bytes.
void PrintTo(const Truncated& input, std::ostream* out) { *out << input.name; }

std::string TruncatedPath(const Truncated& input) {
  return DataPath(std::string("truncated/") + input.name + ".json");
}

class TruncatedInput : public ::testing::TestWithParam<Truncated> {};

TEST_P(TruncatedInput, IsRefusedWithoutReadingPastItsEnd) {
  const std::string path = TruncatedPath(GetParam());
  const std::string text = ExactCopy(ReadFile(path));
  ASSERT_GE(text.size(), kMinimumSize) << path;
  ASSERT_EQ(text.capacity(), text.size()) << "the buffer has room after the text";

  Json::Value out("untouched");
  std::string error;
  EXPECT_FALSE(ParseJson(text, out, &error)) << path;
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(ReadJsonFile(path, out)) << path;
  EXPECT_EQ(out, Json::Value("untouched")) << "a refused read changed its output";

  const std::string completed = ExactCopy(text + GetParam().completion);
  EXPECT_TRUE(ParseJson(completed, out, &error)) << path << " completed: " << error;
}

INSTANTIATE_TEST_SUITE_P(EveryReaderState, TruncatedInput, ::testing::ValuesIn(kTruncated),
                         [](const ::testing::TestParamInfo<Truncated>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// A file added to tests/data/truncated without a row above would never run.
TEST(TruncatedInputs, TheTableNamesEveryFile) {
  std::vector<std::string> listed;
  for (const Truncated& input : kTruncated) listed.push_back(std::string(input.name) + ".json");
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(DataFiles("truncated", ".json"), listed);
}

// The conformance corpus and the reader's regression fixtures, each moved to
// the end of a buffer of at least 64 bytes by leading blanks (which change
// no verdict): y_ files parse, n_ files are refused, and the others keep
// the verdict they have as they are.
TEST(PaddedCorpus, EndsAtTheEndOfALargeBuffer) {
  struct Folder {
    const char* name;
    const char* prefix;
  };
  int checked = 0;
  for (const Folder folder : {Folder{"JSONTestSuite", "y_"}, Folder{"JSONTestSuite", "n_"},
                              Folder{"JSONTestSuite", "i_"}, Folder{"regressions", ""}}) {
    const std::string prefix = folder.prefix;
    for (const std::string& name : DataFiles(folder.name, ".json")) {
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string original = ReadFile(DataPath(std::string(folder.name) + "/" + name));
      const std::string padded = ExactCopy(
          std::string(original.size() < kMinimumSize ? kMinimumSize - original.size() : 0, ' ') +
          original);
      ASSERT_EQ(padded.capacity(), padded.size());
      Json::Value value;
      const bool accepted = ParseJson(padded, value);
      if (prefix == "y_") {
        EXPECT_TRUE(accepted) << name;
      } else if (prefix == "n_") {
        EXPECT_FALSE(accepted) << name;
      } else {
        EXPECT_EQ(accepted, ParseJson(original, value)) << name;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 300);
}

}  // namespace
}  // namespace vexora
