// The shared header's constants: the five /proc/meminfo field names and the
// file-type category table, with its exact queries and their form.
#include "vexora/common.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace vexora {
namespace {

// Pins the shared header's constants to literal copies kept here, so a change to either side shows
// up as a failing test. The category table is checked in two ways: parameterized tests run once
// per row of expected text and counts, and plain tests look at the table as a whole for key order,
// overlaps between categories and exact lookup. Split turns a query into its extensions for the
// tests that look inside one. The tests only read the constants and share no mutable state, so
// they can run in any order.
static_assert(
    std::is_same<decltype(FILE_TYPE_CATEGORIES), const std::map<std::string, std::string>>::value,
    "a constant ordered map of byte strings");

const char kAudio[] =
    "aac OR ac3 OR aif OR aiff OR ape OR cue OR dff OR dsf OR flac OR m3u OR m4a OR m4b "
    "OR m4p OR mp1 OR mp2 OR mp3 OR mpa OR ogg OR pcm OR pls OR ra OR ram OR wav OR wma "
    "OR wpl";
const char kDocument[] =
    "docx OR wri OR rtf OR xla OR xlb OR xlc OR xld OR xlk OR xll OR xlm OR xlt OR xlv OR "
    "xlw OR xlsx OR xlsm OR xlsb OR xltm OR xlam OR pptx OR pps OR ppsx OR pdf OR txt OR "
    "doc OR xls OR ppt OR odt OR ods OR odp OR odg OR odc OR odf OR odb OR odi OR odm OR "
    "ott OR ots OR otp OR otg OR otc OR otf OR oti OR oth OR potx OR pptm OR ppsm OR potm "
    "OR dotx OR dot OR pot OR ppa OR xltx OR docm OR dotm OR eml OR msgc OR c OR cc OR "
    "cpp OR cs OR cxx OR ada OR coffee OR cs OR css OR js OR json OR lisp OR markdown OR "
    "ocaml OR pl OR py OR rb OR sass OR scala OR r OR tex OR conf OR csv OR sub OR srt OR "
    "md OR log OR mobi OR azw3 OR pdb OR epub OR chm OR lit";
const char kImage[] =
    "3fr OR arw OR bmp OR cr2 OR crw OR dcr OR dng OR erf OR gif OR ico OR jpe OR jpeg OR "
    "jpg OR k25 OR kdc OR mef OR mos OR mrw OR nef OR orf OR pef OR png OR psd OR ptx OR "
    "raf OR raw OR rw2 OR sr2 OR srf OR tif OR tiff OR ufo OR x3f";
const char kVideo[] =
    "3g2 OR 3gp OR asf OR avi OR dat OR divx OR dvr-ms OR f4v OR flv OR ifo OR iso OR m2t "
    "OR m2ts OR m4v OR mkv OR mov OR mp4 OR mpeg OR mpg OR mts OR qt OR rm OR rmvb OR swf "
    "OR tp OR trp OR ts OR vdr OR vob OR wmv OR xvid";

// Cuts at each exact " OR ", blanks included, so a lowercase or badly spaced separator stays
// inside a piece where the callers' character checks can find it. There is always at least one
// piece: an empty query gives one empty string.
std::vector<std::string> Split(const std::string& query) {
  const std::string separator = " OR ";
  std::vector<std::string> parts;
  std::string::size_type begin = 0;
  while (true) {
    const std::string::size_type end = query.find(separator, begin);
    // For the last piece end is npos, and the huge count end - begin is clamped by substr to the
    // rest of the string. With "ra OR ram", the pieces start at 0 and 6.
    parts.push_back(query.substr(begin, end - begin));
    if (end == std::string::npos) break;
    begin = end + separator.size();
  }
  return parts;
}

TEST(MemInfoFieldNames, HaveTheKernelsSpelling) {
  EXPECT_EQ(MEMINFO_MEMTOTAL, "MemTotal");
  EXPECT_EQ(MEMINFO_MEMFREE, "MemFree");
  EXPECT_EQ(MEMINFO_CACHED, "Cached");
  EXPECT_EQ(MEMINFO_SWAPTOTAL, "SwapTotal");
  EXPECT_EQ(MEMINFO_SWAPFREE, "SwapFree");
}

TEST(FileTypeCategories, IteratesTheFourKeysInByteOrder) {
  std::vector<std::string> keys;
  for (const auto& entry : FILE_TYPE_CATEGORIES) keys.push_back(entry.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"audio", "document", "image", "video"}));
}

struct CategoryRow {
  const char* key;
  const char* value;
  std::size_t extensions;
  // Lower than extensions when a query repeats one: the document list has "cs" twice, hence 89 and
  // 88.
  std::size_t distinct;
  // Length of the whole query, separators included. For audio, 76 characters of extensions plus 24
  // separators of 4 bytes make 172.
  std::size_t bytes;
};

// Keeps test names short and stable: gtest prints a parameter in its list.
void PrintTo(const CategoryRow& row, std::ostream* os) { *os << row.key; }

const CategoryRow kCategoryRows[] = {
    {"audio", kAudio, 25, 25, 172},
    {"document", kDocument, 89, 88, 643},
    {"image", kImage, 33, 33, 229},
    {"video", kVideo, 31, 31, 217},
};

class CategoryTest : public ::testing::TestWithParam<CategoryRow> {
 protected:
  // The table is const, so operator[] is not available; at() throws std::out_of_range if a row's
  // key is missing, which fails the test.
  const std::string& Value() const { return FILE_TYPE_CATEGORIES.at(GetParam().key); }
};

TEST_P(CategoryTest, HoldsTheExactQuery) {
  const CategoryRow& row = GetParam();
  EXPECT_EQ(Value(), row.value);
  EXPECT_EQ(Value().size(), row.bytes);
}

TEST_P(CategoryTest, SplitsIntoItsExtensions) {
  const CategoryRow& row = GetParam();
  const std::vector<std::string> extensions = Split(Value());
  EXPECT_EQ(extensions.size(), row.extensions);
  EXPECT_EQ(std::set<std::string>(extensions.begin(), extensions.end()).size(), row.distinct);
  for (const std::string& extension : extensions) {
    ASSERT_FALSE(extension.empty()) << "empty extension in " << row.key;
    if (extension == "dvr-ms") continue;  // the one extension with a hyphen
    for (const char c : extension) {
      // The cast is needed because passing a negative char to the <cctype> functions is undefined.
      EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) ||
                  std::isdigit(static_cast<unsigned char>(c)))
          << '"' << extension << "\" in " << row.key;
    }
  }
}

TEST_P(CategoryTest, HasNoDotUpperCaseOrStrayBlank) {
  const std::string& value = Value();
  EXPECT_EQ(value.find('.'), std::string::npos);
  EXPECT_EQ(value.find("  "), std::string::npos);
  EXPECT_NE(value.front(), ' ');
  EXPECT_NE(value.back(), ' ');
  // The only capitals are those of the separators.
  std::string without_separators;
  // Dropping the separators leaves no legitimate blank or capital. A doubled blank as in "a  OR b"
  // would leave "a " behind and fail below.
  for (const std::string& extension : Split(value)) without_separators += extension;
  for (const char c : without_separators) {
    EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c))) << GetParam().key;
    EXPECT_NE(c, ' ') << GetParam().key;
  }
}

INSTANTIATE_TEST_SUITE_P(Categories, CategoryTest, ::testing::ValuesIn(kCategoryRows),
                         [](const ::testing::TestParamInfo<CategoryRow>& info) {
                           // The key becomes the test name's suffix, so it must be unique and made
                           // of characters gtest accepts in names.
                           return std::string(info.param.key);
                         });

TEST(FileTypeCategories, DocumentListHasItsMarkedPositions) {
  const std::vector<std::string> document = Split(FILE_TYPE_CATEGORIES.at("document"));
  // Must be an ASSERT: the fixed indexes below would read past the end of a shorter list.
  ASSERT_EQ(document.size(), 89u);
  // Positions counted from 1.
  EXPECT_EQ(document[56 - 1], "msgc");
  EXPECT_EQ(document[60 - 1], "cs");
  EXPECT_EQ(document[64 - 1], "cs");
  EXPECT_EQ(document.front(), "docx");
  EXPECT_EQ(document.back(), "lit");
}

TEST(FileTypeCategories, NoExtensionInTwoCategories) {
  std::map<std::string, std::string> owner;
  for (const auto& entry : FILE_TYPE_CATEGORIES) {
    for (const std::string& extension : Split(entry.second)) {
      // emplace keeps an existing entry and returns it, so the first category seen stays the
      // owner. The second "cs" finds "document" again and passes; an extension also listed under
      // another category fails.
      const auto inserted = owner.emplace(extension, entry.first);
      EXPECT_TRUE(inserted.second || inserted.first->second == entry.first)
          << extension << " in " << inserted.first->second << " and " << entry.first;
    }
  }
  std::string longest;
  for (const auto& entry : owner) {
    // The strict comparison keeps the first of equally long extensions in byte order.
    if (entry.first.size() > longest.size()) longest = entry.first;
  }
  EXPECT_EQ(longest, "markdown");
  EXPECT_EQ(owner.at("c"), "document");
  EXPECT_EQ(owner.at("r"), "document");
}

TEST(FileTypeCategories, KeysAreComparedExactly) {
  // Near misses in case, blanks, plural and punctuation, to show that lookup does no folding or
  // trimming.
  for (const char* name : {"Audio", "AUDIO", "Document", "imagE", "VIDEO", "audio ", " video",
                           "documents", "image.", "", "music"}) {
    EXPECT_EQ(FILE_TYPE_CATEGORIES.count(name), 0u) << '"' << name << '"';
    EXPECT_EQ(FILE_TYPE_CATEGORIES.find(name), FILE_TYPE_CATEGORIES.end()) << '"' << name << '"';
  }
  EXPECT_EQ(FILE_TYPE_CATEGORIES.size(), 4u);
}

}  // namespace
}  // namespace vexora
