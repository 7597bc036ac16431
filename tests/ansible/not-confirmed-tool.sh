#!/bin/sh
# Stands in for vexora-settings when a change took effect but the system
# did not confirm it on disk (exit status 5): the document of a change
# that was made, and the tool's message. Reads nothing and writes no file.
printf '%s\n' '{"format_version":1,"changed":true,"dry_run":false,"before":{},"after":{"x":1},"patch":[{"op":"add","path":"/x","value":1}],"hash_before":"none","hash":"sha256:5041bf1f713df204784353e82f6a4a535931cb64f1f4b4a5aeaffcb720918b22"}'
echo "vexora-settings: the directory of the settings file was not synced: a power loss may bring back the old file" >&2
exit 5
