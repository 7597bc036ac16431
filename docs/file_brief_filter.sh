#!/bin/sh
# Doxygen's input filter for the public headers: the first line's comment,
# which says what the header gives, becomes the header's own documentation
# ("/** @file NAME ... */", on the same line, so line numbers stay). Doxygen
# warns about an undocumented function outside every namespace only in a
# documented file, so without this an exported global function would go
# unnoticed.
name=$(basename "$1")
exec sed "1s|^//[[:space:]]*\\(.*\\)\$|/** @file $name \\1 */|" "$1"
