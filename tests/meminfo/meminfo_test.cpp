// MemInfo and newClassInit: figures read from real /proc/meminfo samples,
// the exact-match lookup, the first-occurrence rule, the free-memory
// judgement at its strict boundaries, and the factory's contract.
#include "vexora/meminfo.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "temp_dir.h"
#include "vexora/common.h"

namespace vexora {
namespace {

using test::DataPath;
using test::TempDir;
using test::WriteFile;

std::shared_ptr<MemInfo> FromSample(const std::string& name) {
  return newClassInit<MemInfo>(DataPath("meminfo/" + name));
}

struct FigureRow {
  const char* file;
  const char* name;
  long long value;
};

// Keeps test names short and stable: gtest prints a parameter in its list.
void PrintTo(const FigureRow& row, std::ostream* os) { *os << row.file << " " << row.name; }

const FigureRow kFigureRows[] = {
    // Old column widths; the last line has no newline.
    {"sample-1.txt", "MemTotal", 3091732},
    {"sample-1.txt", "MemFree", 2167344},
    {"sample-1.txt", "Cached", 509940},
    {"sample-1.txt", "SwapFree", 9124880},
    {"sample-1.txt", "LowTotal", 3091732},
    {"sample-1.txt", "VmallocTotal", 34359738367},
    {"sample-1.txt", "VmallocChunk", 34359437307},
    {"sample-1.txt", "HugePages_Rsvd", 0},
    {"sample-1.txt", "Hugepagesize", 2048},
    // Names with parentheses and digits.
    {"sample-2.txt", "MemTotal", 3742148},
    {"sample-2.txt", "Active(anon)", 2020004},
    {"sample-2.txt", "Inactive(file)", 145676},
    {"sample-2.txt", "SwapTotal", 4194300},
    {"sample-2.txt", "VmallocChunk", 34359338876},
    {"sample-2.txt", "DirectMap2M", 3698688},
    // Unit-less hugepage counts that are not zero.
    {"sample-3.txt", "MemTotal", 131831052},
    {"sample-3.txt", "MemAvailable", 118425544},
    {"sample-3.txt", "HugePages_Total", 200},
    {"sample-3.txt", "HugePages_Free", 181},
    {"sample-3.txt", "HugePages_Rsvd", 11},
    {"sample-3.txt", "HugePages_Surp", 8},
    {"sample-3.txt", "DirectMap1G", 124780544},
    {"sample-4.txt", "MemTotal", 8141728},
    {"sample-4.txt", "KReclaimable", 133744},
    {"sample-4.txt", "Percpu", 5280},
    {"sample-4.txt", "DirectMap1G", 6291456},
    {"sample-5.txt", "MemTotal", 32858820},
    {"sample-5.txt", "Zswap", 1904},
    {"sample-5.txt", "Zswapped", 7792},
    {"sample-5.txt", "SwapTotal", 0},
    {"sample-5.txt", "VmallocTotal", 34359738367},
    // A 2.4-style table first: its header line has no number and is
    // skipped; "Mem:" and "Swap:" rows hold byte counts.
    {"sample-6.txt", "total", 0},
    {"sample-6.txt", "Mem", 260579328},
    {"sample-6.txt", "Swap", 0},
    {"sample-6.txt", "MemTotal", 254472},
    {"sample-6.txt", "MemShared", 0},
    {"sample-6.txt", "MemAvailable", 210156},
    {"sample-6.txt", "HighTotal", 131072},
    {"sample-6.txt", "VmallocTotal", 1949696},
    {"sample-6.txt", "VmallocChunk", 0},
};

class MemInfoSampleTest : public ::testing::TestWithParam<FigureRow> {};

TEST_P(MemInfoSampleTest, StoresTheFigureOfItsLine) {
  const FigureRow& row = GetParam();
  EXPECT_EQ(FromSample(row.file)->GetMemInfoSize(row.name), row.value)
      << row.file << " " << row.name;
}

INSTANTIATE_TEST_SUITE_P(Samples, MemInfoSampleTest, ::testing::ValuesIn(kFigureRows));

TEST(MemInfoSamples, ReadPastTheOddLinesOfTheOldTable) {
  // The lines after the unparsable header still count, in their order.
  const auto info = FromSample("sample-6.txt");
  EXPECT_EQ(info->GetMemInfoSize("MemFree"), 121588);
  EXPECT_EQ(info->GetMemInfoSize("Cached"), 91860);
  EXPECT_EQ(info->GetMemInfoSize("used"), 0);
}

TEST(MemInfoSamples, EverySampleHasEnoughMemory) {
  for (const char* file : {"sample-1.txt", "sample-2.txt", "sample-3.txt", "sample-4.txt",
                           "sample-5.txt", "sample-6.txt"}) {
    EXPECT_TRUE(FromSample(file)->IsMemorySufficient()) << file;
  }
}

TEST(MemInfoSamples, LookupMatchesExactly) {
  const auto info = FromSample("sample-2.txt");
  EXPECT_EQ(info->GetMemInfoSize(MEMINFO_MEMTOTAL), 3742148);
  for (const char* name : {"memtotal", "MEMTOTAL", "Memtotal", "MemTotal:", " MemTotal",
                           "MemTotal ", "MemTota", "MemTotalX", "Active(anon", "", "kB"}) {
    EXPECT_EQ(info->GetMemInfoSize(name), 0) << '"' << name << '"';
  }
}

TEST(MemInfoSamples, SystemFileHasPositiveTotal) {
  EXPECT_GT(newClassInit<MemInfo>()->GetMemInfoSize(MEMINFO_MEMTOTAL), 0);
}

class MemInfoFileTest : public ::testing::Test {
 protected:
  std::shared_ptr<MemInfo> Read(const std::string& contents) {
    WriteFile(path_, contents);
    return newClassInit<MemInfo>(path_);
  }

  TempDir dir_;
  const std::string path_ = dir_.File("meminfo");
};

TEST_F(MemInfoFileTest, FirstOccurrenceOfANameWins) {
  const auto info = Read("MemTotal: 100 kB\nMemFree: 7 kB\nMemTotal: 200 kB\n");
  EXPECT_EQ(info->GetMemInfoSize("MemTotal"), 100);
  EXPECT_EQ(info->GetMemInfoSize("MemFree"), 7);
  // A line without a number is no occurrence: it hides no later line.
  EXPECT_EQ(Read("MemTotal: kB\nMemTotal: 300 kB\n")->GetMemInfoSize("MemTotal"), 300);
}

// Every blank of the "C" locale may stand between the name and the number.
TEST_F(MemInfoFileTest, AnyBlankSeparatesTheNameFromTheNumber) {
  const auto info = Read("Space: 1\nTab:\t2\nVtab:\v3\nFeed:\f4\nReturn:\r5\nMixed: \t\v\f\r 6\n");
  const std::pair<const char*, long long> figures[] = {{"Space", 1}, {"Tab", 2},    {"Vtab", 3},
                                                       {"Feed", 4},  {"Return", 5}, {"Mixed", 6}};
  for (const auto& figure : figures) {
    EXPECT_EQ(info->GetMemInfoSize(figure.first), figure.second) << figure.first;
  }
}

TEST_F(MemInfoFileTest, SecondInitializeKeepsEveryFigureAndAddsNewNames) {
  const auto info = Read("MemTotal: 100 kB\nMemFree: 7 kB\n");
  WriteFile(path_, "MemTotal: 999 kB\nSwapFree: 5 kB\n");
  info->initialize();
  EXPECT_EQ(info->GetMemInfoSize("MemTotal"), 100);
  EXPECT_EQ(info->GetMemInfoSize("MemFree"), 7);
  EXPECT_EQ(info->GetMemInfoSize("SwapFree"), 5);
}

// A snapshot moved from keeps its path and is left empty, so initialize()
// reads its file again; the snapshot moved to holds the figures and the
// path, and none of its own old figures.
TEST_F(MemInfoFileTest, AMovedFromSnapshotReadsItsFileAgain) {
  const std::string other = dir_.File("other");
  WriteFile(other, "MemTotal: 7 kB\nCached: 3 kB\n");
  using Move = std::function<void(MemInfo & from, std::optional<MemInfo> & to)>;
  const std::pair<const char*, Move> rows[] = {
      {"move construction",
       [](MemInfo& from, std::optional<MemInfo>& to) { to.emplace(std::move(from)); }},
      {"move assignment",
       [&other](MemInfo& from, std::optional<MemInfo>& to) {
         to.emplace(other);
         to->initialize();
         *to = std::move(from);
       }},
  };
  for (const auto& [name, move] : rows) {
    SCOPED_TRACE(name);
    WriteFile(path_, "MemTotal: 100 kB\n");
    MemInfo from(path_);
    from.initialize();
    std::optional<MemInfo> to;
    move(from, to);
    EXPECT_EQ(to->GetMemInfoSize("MemTotal"), 100);
    EXPECT_EQ(to->GetMemInfoSize("Cached"), 0);
    EXPECT_EQ(from.GetMemInfoSize("MemTotal"), 0);

    WriteFile(path_, "MemTotal: 200 kB\nSwapFree: 5 kB\n");
    from.initialize();
    EXPECT_EQ(from.GetMemInfoSize("MemTotal"), 200) << "the moved-from snapshot read nothing";
    EXPECT_EQ(from.GetMemInfoSize("SwapFree"), 5);
    to->initialize();  // the same file: its new names are added
    EXPECT_EQ(to->GetMemInfoSize("MemTotal"), 100);
    EXPECT_EQ(to->GetMemInfoSize("SwapFree"), 5);
  }
}

TEST_F(MemInfoFileTest, MissingFileGivesZeroAndInsufficient) {
  const auto info = newClassInit<MemInfo>(dir_.File("absent"));
  for (const std::string& name :
       {MEMINFO_MEMTOTAL, MEMINFO_MEMFREE, MEMINFO_CACHED, MEMINFO_SWAPTOTAL, MEMINFO_SWAPFREE}) {
    EXPECT_EQ(info->GetMemInfoSize(name), 0) << name;
  }
  EXPECT_FALSE(info->IsMemorySufficient());
}

TEST_F(MemInfoFileTest, DirectoryReadsAsEmpty) {
  const auto info = newClassInit<MemInfo>(dir_.path());
  EXPECT_EQ(info->GetMemInfoSize(MEMINFO_MEMTOTAL), 0);
  EXPECT_FALSE(info->IsMemorySufficient());
}

// The read stops at MemInfo::kMaxFileSize: a device that never ends costs
// bounded time and memory, and a huge file gives the figures of its first
// lines, without the line the cap cut.
TEST_F(MemInfoFileTest, ReadsAtMostTheCapAndDropsTheLineItCuts) {
  const auto zero = newClassInit<MemInfo>("/dev/zero");
  EXPECT_EQ(zero->GetMemInfoSize(MEMINFO_MEMTOTAL), 0);

  std::string text = "MemTotal: 100 kB\n";
  const std::string filler = "Filler: 1 kB\n";
  while (text.size() + filler.size() <= MemInfo::kMaxFileSize - 8) text += filler;
  text += "Cut: 12345678 kB\nAfter: 5 kB\n";  // "Cut" straddles the cap
  const auto info = Read(text);
  EXPECT_EQ(info->GetMemInfoSize("MemTotal"), 100);
  EXPECT_EQ(info->GetMemInfoSize("Filler"), 1);
  EXPECT_EQ(info->GetMemInfoSize("Cut"), 0) << "a line cut by the cap was taken";
  EXPECT_EQ(info->GetMemInfoSize("After"), 0);
}

TEST_F(MemInfoFileTest, ParsesNumbersAsSignedDecimalAfterTheName) {
  const auto info = Read(
      "  Indented:\t\t 12 kB\n"
      "Signed: -5 kB\n"
      "Plus: +6\n"
      "Bare: 42\n"
      "Trail: 9kB and more\n"
      "NoNumber: kB\n"
      "\n"
      "   \n"
      "Huge: 99999999999999999999 kB\n"
      "Tiny: -99999999999999999999 kB\n"
      "Max: 9223372036854775807\n"
      "Min: -9223372036854775808\n"
      "Last: 3");
  EXPECT_EQ(info->GetMemInfoSize("Indented"), 12);
  EXPECT_EQ(info->GetMemInfoSize("Signed"), -5);
  EXPECT_EQ(info->GetMemInfoSize("Plus"), 6);
  EXPECT_EQ(info->GetMemInfoSize("Bare"), 42);
  EXPECT_EQ(info->GetMemInfoSize("Trail"), 9);
  EXPECT_EQ(info->GetMemInfoSize("NoNumber"), 0);
  // Beyond 64 bits the figure saturates, as a stream extraction does.
  EXPECT_EQ(info->GetMemInfoSize("Huge"), LLONG_MAX);
  EXPECT_EQ(info->GetMemInfoSize("Tiny"), LLONG_MIN);
  EXPECT_EQ(info->GetMemInfoSize("Max"), LLONG_MAX);
  EXPECT_EQ(info->GetMemInfoSize("Min"), LLONG_MIN);
  EXPECT_EQ(info->GetMemInfoSize("Last"), 3);
}

TEST_F(MemInfoFileTest, LastCharacterOfTheNameIsDroppedWhateverItIs) {
  const auto info = Read("NoColon 5 kB\nTwo:: 6 kB\n");
  EXPECT_EQ(info->GetMemInfoSize("NoColo"), 5);
  EXPECT_EQ(info->GetMemInfoSize("NoColon"), 0);
  EXPECT_EQ(info->GetMemInfoSize("Two:"), 6);
}

// --- IsMemorySufficient ------------------------------------------------------

struct JudgementRow {
  const char* name;
  const char* contents;
  bool sufficient;
};

// Keeps test names short and stable: gtest prints a parameter in its list.
void PrintTo(const JudgementRow& row, std::ostream* os) { *os << row.name; }

const JudgementRow kJudgementRows[] = {
    // 70 + 40 = 110 > 500 * 0.2 = 100.
    {"FreePlusCachedAboveFifth", "MemTotal: 500\nMemFree: 70\nCached: 40\n", true},
    // 70 + 30 = 100, not greater than 100; no swap decides false.
    {"ExactlyFifthFallsThroughToNoSwap", "MemTotal: 500\nMemFree: 70\nCached: 30\n", false},
    {"ExactlyFifthZeroSwap", "MemTotal: 500\nMemFree: 70\nCached: 30\nSwapTotal: 0\nSwapFree: 0\n",
     false},
    // Fell through: 34 > 100 * 0.33 = 33.
    {"ExactlyFifthSwapAboveThird",
     "MemTotal: 500\nMemFree: 70\nCached: 30\nSwapTotal: 100\nSwapFree: 34\n", true},
    // 33 is not greater than 33.
    {"ExactlyFifthSwapAtBoundary",
     "MemTotal: 500\nMemFree: 70\nCached: 30\nSwapTotal: 100\nSwapFree: 33\n", false},
    // 0.33, not a third: 100 > 300 * 0.33 = 99.
    {"SwapFactorIsPointThreeThree",
     "MemTotal: 500\nMemFree: 10\nCached: 0\nSwapTotal: 300\nSwapFree: 100\n", true},
    {"FreeAloneAboveFifth", "MemTotal: 1000\nMemFree: 201\n", true},
    {"FreeAloneAtFifth", "MemTotal: 1000\nMemFree: 200\n", false},
    {"CachedAloneAboveFifth", "MemTotal: 1000\nCached: 201\n", true},
    {"NoTotalPositiveFree", "MemFree: 1\n", true},
    {"NothingAtAll", "Other: 5\n", false},
    {"SwapOnlyWithoutTotal", "SwapFree: 1\n", true},
    // Real-sized figures in kB; 16 GiB machine with 3 GiB free.
    {"LargeFiguresBelowFifth",
     "MemTotal: 16777216 kB\nMemFree: 2097152 kB\nCached: 1048576 kB\nSwapTotal: 2097152 "
     "kB\nSwapFree: 692060 kB\n",
     false},
    {"LargeFiguresSwapJustAbove",
     "MemTotal: 16777216 kB\nMemFree: 2097152 kB\nCached: 1048576 kB\nSwapTotal: 2097152 "
     "kB\nSwapFree: 692061 kB\n",
     true},
    // The factors are doubles: as floats, 0.2f and 0.33f are a little
    // larger, and at a terabyte a figure just above the line falls below.
    {"FifthIsADouble", "MemTotal: 1000000000\nMemFree: 200000001\n", true},
    {"PointThreeThreeIsADouble",
     "MemTotal: 1000000000\nSwapTotal: 1000000000\nSwapFree: 330000001\n", true},
    // Totals above 2^32 kB (4 TiB), as a large machine reports them: each
    // judgement turns over if any figure, or the sum of two, is cut to 32
    // bits (wrapped, or saturated at 2^31 - 1), as a 32-bit long would.
    // 2^33 > 2^34 * 0.2; cut, 0 (or 2^31 - 1) is not.
    {"FreeAboveFifthOfMoreThanFourTebibytes", "MemTotal: 17179869184 kB\nMemFree: 8589934592 kB\n",
     true},
    // 2^32 + 100 < 10 * 2^32 * 0.2; cut, 100 > 0.
    {"FreeBelowFifthOfMoreThanFourTebibytes", "MemTotal: 42949672960 kB\nMemFree: 4294967396 kB\n",
     false},
    // (2^32 - 1) * 2 > 2^35 * 0.2: each figure fits in 32 bits, their sum
    // does not.
    {"SumOfFreeAndCachedBeyondThirtyTwoBits",
     "MemTotal: 34359738368 kB\nMemFree: 4294967295 kB\nCached: 4294967295 kB\n", true},
    // 2^33 > 2^34 * 0.33; cut, 0 is not.
    {"SwapAboveThirdOfMoreThanFourTebibytes",
     "MemTotal: 17179869184 kB\nSwapTotal: 17179869184 kB\nSwapFree: 8589934592 kB\n", true},
    // 2^32 + 100 < 10 * 2^32 * 0.33; cut, 100 > 0.
    {"SwapBelowThirdOfMoreThanFourTebibytes",
     "MemTotal: 17179869184 kB\nSwapTotal: 42949672960 kB\nSwapFree: 4294967396 kB\n", false},
    // A sum beyond 64 bits saturates toward its own sign.
    {"PositiveOverflowIsSufficient", "MemTotal: 100\nMemFree: 9223372036854775807\nCached: 1\n",
     true},
    {"NegativeOverflowIsNot", "MemTotal: 100\nMemFree: -9223372036854775808\nCached: -1\n", false},
};

class IsMemorySufficientTest : public MemInfoFileTest,
                               public ::testing::WithParamInterface<JudgementRow> {};

TEST_P(IsMemorySufficientTest, JudgesFromTheSnapshot) {
  const JudgementRow& row = GetParam();
  const auto info = Read(row.contents);
  EXPECT_EQ(info->IsMemorySufficient(), row.sufficient);
  // The judgement works on the snapshot: a changed file changes nothing.
  WriteFile(path_, "MemTotal: 1\nMemFree: 1000\n");
  EXPECT_EQ(info->IsMemorySufficient(), row.sufficient);
}

INSTANTIATE_TEST_SUITE_P(Figures, IsMemorySufficientTest, ::testing::ValuesIn(kJudgementRows),
                         [](const ::testing::TestParamInfo<JudgementRow>& info) {
                           return std::string(info.param.name);
                         });

// --- newClassInit --------------------------------------------------------------

class Probe {
 public:
  Probe(std::unique_ptr<int> value, int& destroyed)
      : value_(std::move(value)), destroyed_(destroyed) {}
  ~Probe() { ++destroyed_; }
  void initialize() {
    ++initialized_;
    if (*value_ < 0) throw std::runtime_error("initialize failed");
  }
  int initialized() const { return initialized_; }
  int value() const { return *value_; }

 private:
  std::unique_ptr<int> value_;
  int& destroyed_;
  int initialized_ = 0;
};

TEST(NewClassInit, ForwardsArgumentsAndInitializesOnce) {
  int destroyed = 0;
  {
    const std::shared_ptr<Probe> probe = newClassInit<Probe>(std::make_unique<int>(7), destroyed);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->value(), 7);
    EXPECT_EQ(probe->initialized(), 1);
    EXPECT_EQ(probe.use_count(), 1);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(NewClassInit, ExceptionFromInitializePassesOutAndReleasesObject) {
  int destroyed = 0;
  try {
    newClassInit<Probe>(std::make_unique<int>(-1), destroyed);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "initialize failed");
  }
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace vexora
