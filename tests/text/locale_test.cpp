// A host program's locale must not change what the library reads, writes or
// composes: programs set a global C++ locale or a C locale with a decimal
// comma and digit grouping, and the settings file is the same file for all
// of them.
#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <string>

#include "temp_dir.h"
#include "vexora/error.h"
#include "vexora/json_io.h"
#include "vexora/settings.h"

namespace vexora {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Decimal comma, points between groups of three digits: what a German
// locale does, built here so that no locale data needs to be installed.
class CommaNumbers : public std::numpunct<char> {
 protected:
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

// Installs a locale for one test and puts the classic ones back.
class LocaleTest : public ::testing::Test {
 protected:
  ~LocaleTest() override {
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
  }

  static void UseCommaCppLocale() {
    std::locale::global(std::locale(std::locale::classic(), new CommaNumbers));
  }

  // A C locale with a decimal comma, when the machine has one.
  static bool UseCommaCLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
      if (std::setlocale(LC_NUMERIC, name) != nullptr && *std::localeconv()->decimal_point == ',') {
        return true;
      }
    }
    return false;
  }

  // Reads, writes and reads again a document with numbers of every kind.
  void ExpectNumbersUnchanged() {
    const std::string text = R"({"ratio": 0.5, "big": 1234567, "small": -2.5e-3, "huge": 1e300})";
    Json::Value value;
    std::string error;
    ASSERT_TRUE(ParseJson(text, value, &error)) << error;
    EXPECT_EQ(value["ratio"].asDouble(), 0.5);
    EXPECT_EQ(value["big"].asInt(), 1234567);
    EXPECT_EQ(value["small"].asDouble(), -2.5e-3);
    EXPECT_EQ(value["huge"].asDouble(), 1e300);
    const std::string compact = JsonToString(value);
    EXPECT_NE(compact.find("\"ratio\":0.5,"), std::string::npos) << compact;
    EXPECT_NE(compact.find("\"big\":1234567,"), std::string::npos) << compact;
    Json::Value back;
    ASSERT_TRUE(ParseJson(compact, back, &error)) << error;
    EXPECT_EQ(back, value);

    const std::string path = dir_.File("settings");
    WriteFile(path, text);
    settings::Settings store(path, test::DataPath("meminfo/sample-1.txt"));
    EXPECT_EQ(store.GetData()["ratio"].asDouble(), 0.5);
    ASSERT_TRUE(store.Save());
    EXPECT_NE(ReadFile(path).find("\"ratio\" : 0.5,\n"), std::string::npos) << ReadFile(path);

    // The composed message's code is plain digits.
    const Error failure(Error::SAVE_SETTINGS_ERROR, "Save settings error");
    EXPECT_STREQ(failure.std::runtime_error::what(),
                 "Vexora error, code=1201, reason=[Save settings error]");
  }

  TempDir dir_;
};

TEST_F(LocaleTest, AGlobalCppLocaleWithADecimalCommaChangesNothing) {
  UseCommaCppLocale();
  ExpectNumbersUnchanged();
}

TEST_F(LocaleTest, ACLocaleWithADecimalCommaChangesNothing) {
  if (!UseCommaCLocale()) {
    GTEST_SKIP() << "no C locale with a decimal comma is installed (de_DE.UTF-8, fr_FR.UTF-8)";
  }
  ExpectNumbersUnchanged();
}

}  // namespace
}  // namespace vexora
