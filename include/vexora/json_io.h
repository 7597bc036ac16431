/// @file
/// Strict JSON text and whole-file reading and writing: the text in
/// vexora/json_text.h, the files in vexora/json_file.h. Kept for the
/// programs that include it; new code may include either part alone.
#ifndef VEXORA_JSON_IO_H_
#define VEXORA_JSON_IO_H_

#include "vexora/json_file.h"
#include "vexora/json_text.h"

#endif  // VEXORA_JSON_IO_H_
