#!/bin/sh
# Stands in for a vexora-settings that refuses the task before it reads its
# standard input (an option it does not know, an older tool): its message
# and exit status, and the value left unread in the pipe.
echo "vexora-settings: refusing before reading standard input" >&2
exit 2
