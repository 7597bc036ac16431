// Inputs that end in the middle of a token, one for each state of the strict
// reader, and the conformance corpus moved to the end of a large buffer.
//
// Each text is handed to the reader in a heap buffer that ends with it (see
// ExactText), so that a read beyond its end is a read outside what the
// buffer holds: AddressSanitizer reports it on the plain run of this suite
// (preset asan). Short texts inside a string's inline buffer, or a buffer
// with room to spare, would hide it. Without the sanitizer such a read finds
// the NUL that std::string keeps after the text, and shows where it changes
// the refusal, which each truncated input names exactly.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "temp_dir.h"
#include "vexora/json_io.h"

namespace vexora {
namespace {

using test::DataPath;
using test::ReadFile;

constexpr std::size_t kMinimumSize = 64;

// A copy of a text of at least kMinimumSize bytes in a heap buffer of its
// size. std::string keeps a NUL after the text inside the same allocation,
// where a read one past the end would go unseen; under AddressSanitizer that
// byte is poisoned for as long as the copy lives, so such a read is
// reported as one outside the allocation.
class ExactText {
 public:
  explicit ExactText(const std::string& text) : text_(text.begin(), text.end()) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(text_.data() + text_.size(), 1);
#endif
  }
  ~ExactText() {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(text_.data() + text_.size(), 1);
#endif
  }
  ExactText(const ExactText&) = delete;
  ExactText& operator=(const ExactText&) = delete;

  const std::string& text() const { return text_; }
  // Whether the buffer is on the heap and holds nothing but the text.
  bool IsExact() const { return text_.size() >= kMinimumSize && text_.capacity() == text_.size(); }

 private:
  std::string text_;
};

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
// only for ending where it does, with the refusal `error`.
struct Truncated {
  const char* name;
  const char* completion;
  const char* error;
};

const Truncated kTruncated[] = {
    {"literal-true-after-t", "rue}", "invalid literal at offset 86"},
    {"literal-true-after-tr", "ue}", "invalid literal at offset 86"},
    {"literal-false-after-f", "alse}", "invalid literal at offset 86"},
    {"literal-false-after-fals", "e}", "invalid literal at offset 86"},
    {"literal-null-after-n", "ull}", "invalid literal at offset 86"},
    {"literal-null-after-nu", "ll}", "invalid literal at offset 86"},
    {"number-after-minus", "1}", "invalid number at offset 87"},
    {"number-after-point", "5}", "digit expected after decimal point at offset 88"},
    {"number-after-exponent", "5}", "digit expected in exponent at offset 88"},
    {"number-after-exponent-plus", "5}", "digit expected in exponent at offset 89"},
    {"number-after-exponent-minus", "3}", "digit expected in exponent at offset 89"},
    {"string-inside", "\"}", "unterminated string at offset 90"},
    {"string-after-backslash", "n\"}", "unterminated string at offset 91"},
    // A "\u" escape cut after 0 to 3 of its hex digits: the reader must see
    // that four do not fit before it reads any.
    {"string-after-u", "00e9\"}", "incomplete \\u escape at offset 89"},
    {"string-inside-u-escape-1-digit", "0e9\"}", "incomplete \\u escape at offset 89"},
    {"string-inside-u-escape-2-digits", "e9\"}", "incomplete \\u escape at offset 89"},
    {"string-inside-u-escape-3-digits", "9\"}", "incomplete \\u escape at offset 89"},
    {"string-after-high-surrogate", "\\uDE00\"}",
     "unpaired high surrogate in \\u escape at offset 93"},
    {"string-after-high-surrogate-backslash", "uDE00\"}",
     "unpaired high surrogate in \\u escape at offset 93"},
    {"string-after-high-surrogate-u", "DE00\"}", "incomplete \\u escape at offset 95"},
    {"string-inside-low-surrogate", "00\"}", "incomplete \\u escape at offset 95"},
    {"string-inside-low-surrogate-3-digits", "0\"}", "incomplete \\u escape at offset 95"},
    // Cut inside a multibyte character: the reader takes bytes of 0x80 and
    // above as plain ones, so these are unterminated strings like
    // string-inside, each ending in such a byte where the scan of plain
    // bytes must not read past the end.
    {"string-inside-utf8-two-byte", "\xA9\"}", "unterminated string at offset 88"},
    {"string-inside-utf8-three-byte", "\xAC\"}", "unterminated string at offset 89"},
    {"string-inside-utf8-four-byte", "\x80\"}", "unterminated string at offset 90"},
    {"array-after-open", "1]}", "value expected at offset 87"},
    {"array-after-value", "]}", "unterminated array or object at offset 88"},
    {"array-after-comma", "2]}", "value expected at offset 89"},
    {"array-after-comma-and-space", "2]}", "value expected at offset 90"},
    {"object-after-open", "\"k\": 1}}", "string key expected at offset 87"},
    {"object-inside-key", "y\": 1}}", "unterminated string at offset 90"},
    {"object-after-key", ": 1}}", "':' expected at offset 92"},
    {"object-after-colon", " 1}}", "value expected at offset 93"},
    {"object-after-value", "}}", "unterminated array or object at offset 95"},
    {"object-after-comma", " \"k2\": 2}}", "string key expected at offset 96"},
    {"top-level-literal-after-nul", "l", "invalid literal at offset 70"},
    {"top-level-number-after-minus", "0", "invalid number at offset 71"},
};

// Shown in the test's name and its messages instead of the struct's bytes.
void PrintTo(const Truncated& input, std::ostream* out) { *out << input.name; }

std::string TruncatedPath(const Truncated& input) {
  return DataPath(std::string("truncated/") + input.name + ".json");
}

class TruncatedInput : public ::testing::TestWithParam<Truncated> {};

TEST_P(TruncatedInput, IsRefusedWithoutReadingPastItsEnd) {
  const std::string path = TruncatedPath(GetParam());
  const ExactText text(ReadFile(path));
  ASSERT_TRUE(text.IsExact()) << path << ": the buffer is inline or has room after the text";

  Json::Value out("untouched");
  std::string error;
  EXPECT_FALSE(ParseJson(text.text(), out, &error)) << path;
  EXPECT_EQ(error, GetParam().error);
  // The file reader's buffer has room to spare: this checks its verdict only.
  EXPECT_FALSE(ReadJsonFile(path, out, &error)) << path;
  EXPECT_EQ(error, std::string("not valid JSON: ") + GetParam().error);
  EXPECT_EQ(out, Json::Value("untouched")) << "a refused read changed its output";

  const ExactText completed(text.text() + GetParam().completion);
  EXPECT_TRUE(ParseJson(completed.text(), out, &error)) << path << " completed: " << error;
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
      const ExactText padded(
          std::string(original.size() < kMinimumSize ? kMinimumSize - original.size() : 0, ' ') +
          original);
      ASSERT_TRUE(padded.IsExact()) << name;
      Json::Value value;
      const bool accepted = ParseJson(padded.text(), value);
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
