#!/bin/sh
# Stands in for vexora-settings: records its argument list, what ps shows
# of the tool to every user of the host, one word a line in the file
# $ARGV_LOG, then becomes the real tool, REAL_TOOL, with the same arguments
# and standard input.
for word in "$@"; do printf 'argv: %s\n' "$word"; done >>"${ARGV_LOG:?}"
exec "${REAL_TOOL:?}" "$@"
