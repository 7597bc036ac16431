// A caller written from the library's declared interface alone compiles:
// snapshots are copied, an Error is built from a code by copy-initialisation,
// the lock guard is copy-initialised from its mutex, and the store, the
// utilities and the lock are used as declared.
#include <memory>
#include <string>
#include <vector>

#include "vexora/common.h"
#include "vexora/error.h"
#include "vexora/json_utils.h"
#include "vexora/meminfo.h"
#include "vexora/mutex.h"
#include "vexora/settings.h"

void Use() {
  std::shared_ptr<vexora::MemInfo> info = vexora::newClassInit<vexora::MemInfo>();
  vexora::MemInfo copy = *info;
  copy = *info;
  (void)copy.GetMemInfoSize(vexora::MEMINFO_MEMTOTAL);
  (void)copy.IsMemorySufficient();

  vexora::Error e = vexora::Error::JSON_VALUE_ERROR;
  vexora::Error with_reason(vexora::Error::SAVE_SETTINGS_ERROR, "Save settings error");
  (void)e.what();
  (void)with_reason.what();

  vexora::settings::Settings& settings = vexora::settings::Settings::Instance();
  settings.Reload();
  (void)settings.ReloadIfChanged();
  std::vector<std::string> changed;
  (void)settings.ReloadIfChanged(&changed);
  (void)settings.ReloadIfChanged(nullptr);
  settings.SetData(Json::Value(Json::objectValue)).Save();
  (void)settings.Get<bool>("enable_keyword_filter");
  Json::Value data = settings.GetData();
  std::string text;
  vexora::GetJsonValue(text, data, "key", false);
  Json::Value changes(Json::objectValue);
  vexora::JsonApplyChanges(data, changes);
  (void)vexora::JsonValuesEqual(data, changes);
  (void)vexora::JsonArr2Vec<std::string>(vexora::Vec2JsonArr(std::vector<std::string>{"a"}));

  vexora::Mutex mutex;
  { vexora::LockMutex lock(mutex); }
  vexora::LockMutex lock = mutex;  // copy-initialised, with no copy or move
  (void)vexora::FILE_TYPE_CATEGORIES.at("image");
}
