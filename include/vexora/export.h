/// @file
/// Symbol visibility of libvexorasettings.
///
/// The library is built with hidden symbols; VEXORA_EXPORT marks the classes
/// and functions that form its interface, so that `nm -D` shows exactly those.
#ifndef VEXORA_EXPORT_H_
#define VEXORA_EXPORT_H_

#if defined(__GNUC__) || defined(__clang__)
/// Puts a class or function of the library into its interface.
#define VEXORA_EXPORT __attribute__((visibility("default")))
/// Keeps a private member of an exported class out of the interface.
#define VEXORA_HIDDEN __attribute__((visibility("hidden")))
#else
#define VEXORA_EXPORT
#define VEXORA_HIDDEN
#endif

#endif  // VEXORA_EXPORT_H_
