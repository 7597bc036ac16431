// Where a writer of a JSON file writes when the file is a symbolic link:
// the file the link names, when only root or the file's owner could have
// made the link (see ResolveSettingsLink in vexora/json_file.h).
#ifndef VEXORA_SRC_FILE_SETTINGS_LINK_H_
#define VEXORA_SRC_FILE_SETTINGS_LINK_H_

#include <string>

#include "os/posix_io.h"

namespace vexora {
namespace detail {

// ResolveSettingsLink as a Result: the errno and its reason in words.
Result ResolveLink(const std::string& path, std::string& target);

}  // namespace detail
}  // namespace vexora

#endif  // VEXORA_SRC_FILE_SETTINGS_LINK_H_
