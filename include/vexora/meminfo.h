/// @file
/// MemInfo, one snapshot of the kernel's memory figures, and newClassInit,
/// the factory through which objects that need work after construction are
/// made.
#ifndef VEXORA_MEMINFO_H_
#define VEXORA_MEMINFO_H_

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "vexora/export.h"

namespace vexora {

/// Makes a T with std::make_shared (object and count in one allocation),
/// forwarding `args` to its constructor, calls its initialize() once and
/// returns it. If initialize() throws, the object is released and the
/// exception passes out; an empty pointer is never returned.
/// \tparam T the class, with a public initialize()
/// \tparam Args the types of the constructor's arguments
/// \param args the constructor's arguments
/// \return the initialized object
template <typename T, typename... Args>
std::shared_ptr<T> newClassInit(Args&&... args) {
  auto object = std::make_shared<T>(std::forward<Args>(args)...);
  object->initialize();
  return object;
}

/// The figures of a /proc/meminfo file, by field name.
///
/// A MemInfo is filled once, inside newClassInit, and is read-only
/// afterwards: any number of threads may query one snapshot at once. Nothing
/// here throws for a missing or unreadable file (every figure is then 0),
/// nothing logs, and errno is left as it was.
///
/// Typical usage:
/// \code
///   auto info = vexora::newClassInit<vexora::MemInfo>();
///   long long total_kb = info->GetMemInfoSize(vexora::MEMINFO_MEMTOTAL);
/// \endcode
class VEXORA_EXPORT MemInfo {
 public:
  /// The system's own file, "/proc/meminfo".
  static constexpr const char* kDefaultPath = "/proc/meminfo";
  /// The most that initialize() reads of a file (64 KiB; the kernel's file
  /// is some 1.5 KB), so that an endless or huge file (a device, a planted
  /// file) costs bounded time and memory. A line cut by the cap is not taken.
  static constexpr std::size_t kMaxFileSize = std::size_t{64} << 10;

  /// Reads "/proc/meminfo" when initialized.
  MemInfo();
  /// Reads the file at `path` instead (a fixture, in tests and tools).
  /// \param path the file, in the form of /proc/meminfo
  explicit MemInfo(std::string path);

  /// A copy is an independent snapshot of the same figures.
  MemInfo(const MemInfo&) = default;
  /// Replaces this snapshot with a copy of another's figures and path.
  /// \return this snapshot
  MemInfo& operator=(const MemInfo&) = default;
  /// Takes another's figures and path. The other keeps its path and is left
  /// as a new object on it: empty, and read again by its next initialize().
  /// \param other the snapshot moved from
  // The path is copied, not moved, so that the object moved from can still
  // read its file. Copying may allocate, so the move is not noexcept: a
  // container that must not lose an element on a throw copies instead,
  // which gives the same snapshot.
  // NOLINTNEXTLINE(performance-move-constructor-init,cert-oop11-cpp,performance-noexcept-move-constructor)
  MemInfo(MemInfo&& other) : path_(other.path_), info_(std::move(other.info_)) {
    other.info_.clear();
  }
  /// Takes another's figures and path; the other keeps its path and is left
  /// empty, as after the move constructor.
  /// \param other the snapshot moved from
  /// \return this snapshot
  // NOLINTNEXTLINE(performance-noexcept-move-constructor): copies the path, as above
  MemInfo& operator=(MemInfo&& other) {
    if (this != &other) {
      path_ = other.path_;
      info_ = std::move(other.info_);
      other.info_.clear();
    }
    return *this;
  }

  /// Reads the file into the table: one entry per line, keyed by the line's
  /// first word without its last character (the colon) and holding the
  /// signed 64-bit number that follows it, unit ignored. A name seen twice
  /// keeps its first value, also across repeated calls; a line without a
  /// name or without a number is skipped; a number beyond 64 bits is clamped
  /// as a stream extraction would. A missing or unreadable file adds nothing.
  /// Not to be called while other threads query the object.
  void initialize();

  /// The figure stored for `name`, matched exactly (case, no colon), or 0.
  /// \param name the field's name as the kernel writes it (MEMINFO_MEMTOTAL, ...)
  /// \return the figure, in the file's unit (kB for the kernel's sizes)
  long long GetMemInfoSize(const std::string& name);

  /// Whether free memory suffices: MemFree + Cached is more than 0.2 of
  /// MemTotal, or else SwapFree is more than 0.33 of SwapTotal (both strict,
  /// in double precision; absent figures count as 0).
  /// \return whether free memory suffices
  bool IsMemorySufficient();

 private:
  std::string path_;
  std::map<std::string, long long> info_;
};

}  // namespace vexora

#endif  // VEXORA_MEMINFO_H_
