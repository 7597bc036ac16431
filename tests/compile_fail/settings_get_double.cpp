// Settings::Get has no instance for double.
#include "vexora/settings.h"

double Read(const vexora::settings::Settings& settings) {
  return settings.Get<double>("enable_keyword_filter");
}
