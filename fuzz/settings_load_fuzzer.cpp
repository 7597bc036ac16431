// The settings loader: the input is the settings file. A store on it must
// load, holding the file's object completed from the defaults, exactly when
// the strict reader takes the text as a JSON object; otherwise it must throw
// Error 1200 after one failure line at LOG_ERR. Nothing else may escape.
// Whatever the reader took, written back with WriteJsonFile (or refused by
// it) must read back equal: a save must never leave a file no load takes.
#include <syslog.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "syslog_capture.h"
#include "vexora/error.h"
#include "vexora/json_io.h"
#include "vexora/settings.h"

namespace {

using vexora::Error;
using vexora::fuzz::Fail;
using vexora::settings::Settings;

const std::string& MemInfoPath() {
  static const std::string path = [] {
    std::string p = vexora::fuzz::ScratchPath("meminfo");
    const std::string text = "MemTotal:        2097152 kB\nMemFree:          524288 kB\n";
    vexora::fuzz::WriteScratchFile(p, reinterpret_cast<const std::uint8_t*>(text.data()),
                                   text.size());
    return p;
  }();
  return path;
}

// "settings.cpp:LINE (PID, EUID) (Load) Failed [...], reason: Load settings error"
bool IsLoadFailureLine(const std::string& text) {
  const std::string head = "settings.cpp:";
  if (text.compare(0, head.size(), head) != 0) return false;
  std::size_t p = head.size();
  const std::size_t digits = p;
  while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p;
  if (p == digits) return false;
  const std::string rest = " (" + std::to_string(getpid()) + ", " + std::to_string(geteuid()) +
                           ") (Load) Failed [!data_.fromFile(path_)], reason: Load settings error";
  return text.compare(p, std::string::npos, rest) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = vexora::fuzz::ScratchPath("settings");
  vexora::fuzz::WriteScratchFile(path, data, size);
  const std::string text(reinterpret_cast<const char*>(data), size);
  Json::Value expected;
  const bool is_object = vexora::ParseJson(text, expected) && expected.isObject();
  const vexora::test::SyslogCapture capture;

  try {
    const Settings store(path, MemInfoPath());
    if (!is_object) Fail("a text that is not a JSON object loaded");
    for (const char* key :
         {vexora::settings::kEnableKeywordFilter, vexora::settings::kEnablePreloadIndices,
          vexora::settings::kEnableCppjiebaDict}) {
      if (!expected.isMember(key)) expected[key] = true;
    }
    if (store.GetData() != expected) Fail("the loaded document differs from the file's");
    if (!capture.Lines().empty()) Fail("a successful load logged");
    static const std::string copy = vexora::fuzz::ScratchPath("written");
    if (vexora::WriteJsonFile(copy, store.GetData())) {
      Json::Value back;
      if (!vexora::ReadJsonFile(copy, back)) Fail("a written document does not read back");
      if (back != store.GetData()) Fail("a written document reads back different");
    } else if (vexora::JsonFileRefusal(store.GetData()) == 0) {
      Fail("a write that the checks allow failed");
    }
  } catch (const Error& e) {
    if (e.code() != Error::LOAD_SETTINGS_ERROR) Fail("load threw code " + std::to_string(e.code()));
    if (std::string(e.what()) != "Load settings error") Fail(std::string("reason ") + e.what());
    if (is_object) Fail("a JSON object was refused");
    const auto lines = capture.Lines();
    if (lines.size() != 1 || lines[0].priority != LOG_ERR || !IsLoadFailureLine(lines[0].text)) {
      Fail("the failure line is not the Load line: " +
           (lines.empty() ? std::string("none") : lines[0].text));
    }
  }
  return 0;
}
