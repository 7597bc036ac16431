// A symbolic link at a JSON file's place, resolved for its writers: the
// lock, the temporary file, the previous version and the rename all go
// beside the file the link names, so that the link stays a link. A link
// is followed only where nobody but root and the file's owner could have
// made or replaced it; one that another user could have planted would
// turn a root writer's save into a write of that user's choosing.
#include "file/settings_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "os/posix_io.h"
#include "vexora/json_file.h"

namespace vexora {
namespace {

using detail::Call;
using detail::Result;
using detail::Sys;

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

struct Link {
  std::string path;  // of the link itself
  uid_t owner;
};

// The text of the link at `path`.
Result ReadLink(const std::string& path, std::string& text) {
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t size =
      detail::RetryOnEintr([&] { return ::readlink(path.c_str(), buffer.data(), buffer.size()); });
  if (size < 0) return detail::FromErrno("readlink");
  if (static_cast<std::size_t>(size) >= buffer.size()) return {ENAMETOOLONG, "readlink"};
  text.assign(buffer.data(), static_cast<std::size_t>(size));
  return {};
}

bool Trusted(uid_t user, uid_t file_owner) { return user == 0 || user == file_owner; }

}  // namespace

Result detail::ResolveLink(const std::string& path, std::string& target) {
  // Follow the chain, boundedly, to its end.
  std::vector<Link> links;
  std::string at = path;
  while (true) {
    struct stat st {};
    const Result looked = Call("lstat", [&] { return Sys().lstat(at.c_str(), &st); });
    if (!looked.ok() || !S_ISLNK(st.st_mode)) break;  // the file, or where it will be
    if (links.size() == kMaxSettingsLinks) {
      return {ELOOP, "readlink",
              "more than " + std::to_string(kMaxSettingsLinks) + " symbolic links from " +
                  Quoted(path)};
    }
    links.push_back({at, st.st_uid});
    std::string text;
    if (Result read = ReadLink(at, text); !read.ok()) {
      read.reason = "cannot read the symbolic link " + Quoted(at) + ": " + ErrorText(read.error);
      return read;
    }
    if (text.empty()) return {ENOENT, "readlink", "the symbolic link " + Quoted(at) + " is empty"};
    if (text[0] == '/') {
      at = text;
    } else {
      std::string next = Split(at).dir;
      next += '/';
      next += text;
      at = std::move(next);
    }
  }
  if (links.empty()) {
    target = path;
    return {};
  }
  // The file's owner: of the file, or, while it is missing, of the
  // directory it will be made in, whose owner decides who makes it.
  struct stat file {};
  if (!Call("stat", [&] { return Sys().stat(at.c_str(), &file); }).ok() &&
      !Call("stat", [&] { return Sys().stat(Split(at).dir.c_str(), &file); }).ok()) {
    file.st_uid = 0;
  }
  for (const Link& link : links) {
    const std::string refused = "refusing to write through the symbolic link " + Quoted(link.path) +
                                " to " + Quoted(at) + ": ";
    if (!Trusted(link.owner, file.st_uid)) {
      return {EPERM, "lstat",
              refused + "it belongs to user " + std::to_string(link.owner) +
                  ", neither root nor the file's owner, so another user could have planted it"};
    }
    // Whoever may write the link's directory may replace the link; in a
    // sticky directory only the link's owner (and the directory's) may.
    const std::string dir = Split(link.path).dir;
    struct stat folder {};
    if (Result looked = Call("stat", [&] { return Sys().stat(dir.c_str(), &folder); });
        !looked.ok()) {
      looked.reason = refused + "cannot check its directory: " + ErrorText(looked.error);
      return looked;
    }
    const bool others_may_write =
        (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (folder.st_mode & S_ISVTX) == 0;
    if (!Trusted(folder.st_uid, file.st_uid) || others_may_write) {
      return {EPERM, "stat",
              refused + "its directory " + Quoted(dir) +
                  " may be written by others than root and the file's owner, so another user "
                  "could have planted it"};
    }
  }
  target = at;
  return {};
}

int ResolveSettingsLink(const std::string& path, std::string& target, std::string* why) {
  const int saved_errno = errno;
  const Result resolved = detail::ResolveLink(path, target);
  if (why != nullptr) *why = resolved.reason;
  errno = saved_errno;
  return resolved.error;
}

}  // namespace vexora
