#!/usr/bin/env bash
# Crash states on real file systems (tests/realdisk/realdisk.py), a bounded
# run: a replacing save, the tool's set and a save after a killed one on ext4
# (data=ordered), xfs and btrfs, every subset of up to 4 writes in flight and
# 8 random ones beyond; the save without its directory sync (a planted fault,
# built from a scratch worktree) must show bad states on ext4; and every
# flush of a save is failed in turn on ext4. The full run and its table are
# in docs/testing.md ("Crash states on real file systems").
#
# Needs root, /dev/loop-control and /dev/fuse; without them it says so in one
# line and passes. A file system the kernel lacks is skipped with one line.
# Every loop device, mount and FUSE mount it makes lives under one work
# directory and is undone on exit, on failure and on a signal too.
set -euo pipefail
cd "$(dirname "$0")/../.."
reason=""
if [[ $(id -u) -ne 0 ]]; then
  reason="not root"
elif [[ ! -e /dev/loop-control ]]; then
  reason="no /dev/loop-control"
elif [[ ! -e /dev/fuse ]]; then
  reason="no /dev/fuse"
fi
if [[ -n $reason ]]; then
  echo "45-realdisk: skipped: $reason (the run needs root, the loop and the FUSE devices)"
  exit 0
fi
scripts/build.sh default >/dev/null
cmake --build build/default --target vexora_block_recorder vexora_disk_driver vexora-settings \
  >/dev/null
# /dev/shm when it has room for the images, else the temporary directory.
parent=$(python3 -c 'import sys; sys.path.insert(0, "tests/realdisk"); import realdisk
print(realdisk.default_work_parent())')
work=$(mktemp -d "$parent/vexora-realdisk-ci.XXXXXX")
trap 'python3 tests/realdisk/realdisk.py cleanup "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
status=0
python3 tests/realdisk/realdisk.py run --work "$work" --jobs 2 \
  --fs ext4-ordered,xfs,btrfs --saves replace,tool,killed --exhaustive 4 --random 8 \
  --planted no-directory-sync --planted-fs ext4-ordered --planted-saves replace \
  --must-catch no-directory-sync \
  --flush-failures ext4-ordered --flush-saves replace || status=$?
if ((status == 77)); then
  echo "45-realdisk: skipped (see the line above)"
  exit 0
fi
exit "$status"
