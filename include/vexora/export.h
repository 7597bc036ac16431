// Symbol visibility of libvexorasettings.
//
// The library is built with hidden symbols; VEXORA_EXPORT marks the classes
// and functions that form its interface, so that `nm -D` shows exactly those.
#ifndef VEXORA_EXPORT_H_
#define VEXORA_EXPORT_H_

#if defined(__GNUC__) || defined(__clang__)
#define VEXORA_EXPORT __attribute__((visibility("default")))
#else
#define VEXORA_EXPORT
#endif

#endif  // VEXORA_EXPORT_H_
