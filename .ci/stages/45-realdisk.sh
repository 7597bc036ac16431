#!/usr/bin/env bash
# Crash states on real file systems (tests/realdisk/realdisk.py), a bounded
# run on all six configurations (ext4 data=ordered, data=writeback,
# data=journal, data=ordered with noauto_da_alloc, xfs, btrfs): the first
# save, the replace, the replace without settings.prev, the replace with
# hard links refused (settings.prev copied) and the save after a killed
# one, each recorded as it runs and again with a journal commit injected
# before every call it makes on the file system; every subset of up to 4
# writes in flight and 8 random ones beyond; every crash state loaded, then
# saved into. The planted faults (tests/realdisk/planted/, built from the
# commit's sources) must each show bad states on every configuration that
# can see them:
#   no-file-sync         ext4 noauto_da_alloc (the others write the data of
#                        a file renamed over another before the rename, or
#                        journal it)
#   rename-before-write  every configuration but ext4 data=journal
#   write-in-place       all six, with the commit injection
#   no-directory-sync    all six
#   stale-temporaries-kept  ext4 data=ordered, the save after a killed one
#                        (the next save into each crash state must remove
#                        the killed save's temporary file)
# and every flush of a replace is failed in turn on ext4. The full run and
# how it works is in docs/testing.md ("Crash states on real file systems"),
# the last full run's tables in docs/test-results.md.
#
# What the run cannot do here (not root; no /dev/loop-control or /dev/fuse;
# a file system the kernel lacks) is a skip, and a skip fails the stage
# unless .ci/expected-skips.txt lists it for the run "realdisk" (the name
# 45-realdisk for the whole stage, a configuration's name for one file
# system), as for the test suites. The stage's table, results and seconds
# go to build/ci-logs/realdisk-*, with the commit they are of.
#
# Every loop device, mount and FUSE mount it makes lives under one work
# directory and is undone on exit, on failure and on a signal too.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=../lib/skips.sh
source .ci/lib/skips.sh

# A skip of NAME (45-realdisk, or a configuration) for REASON: passes when
# listed for the run "realdisk", else fails.
listed_skip() {
  if skip_is_expected realdisk "$1"; then
    echo "45-realdisk: skipped as listed in .ci/expected-skips.txt: $1 ($2)"
    return 0
  fi
  echo "45-realdisk: $1 cannot run here ($2), and .ci/expected-skips.txt lists no skip of it for 'realdisk'" >&2
  return 1
}

reason=""
if [[ $(id -u) -ne 0 ]]; then
  reason="not root"
elif [[ ! -e /dev/loop-control ]]; then
  reason="no /dev/loop-control"
elif [[ ! -e /dev/fuse ]]; then
  reason="no /dev/fuse"
fi
if [[ -n $reason ]]; then
  listed_skip 45-realdisk "$reason"
  exit
fi
scripts/build.sh default >/dev/null
cmake --build build/default --target vexora_block_recorder vexora_disk_driver \
  vexora_commit_injector vexora-settings >/dev/null
logs=build/ci-logs
mkdir -p "$logs"
# /dev/shm when it has room for the images, else the temporary directory.
parent=$(python3 -c 'import sys; sys.path.insert(0, "tests/realdisk"); import realdisk
print(realdisk.default_work_parent())')
work=$(mktemp -d "$parent/vexora-realdisk-ci.XXXXXX")
trap 'python3 tests/realdisk/realdisk.py cleanup "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
all=ext4-ordered,ext4-writeback,ext4-journal,ext4-noauto_da_alloc,xfs,btrfs
every=${all//,/+}
started=$(date +%s)
status=0
python3 tests/realdisk/realdisk.py run --work "$work" --jobs 2 \
  --fs "$all" --saves first,replace,noprev,copy,killed --timings none,every \
  --exhaustive 4 --random 8 --planted-saves replace \
  --plant no-file-sync=ext4-noauto_da_alloc/none \
  --plant rename-before-write=ext4-ordered+ext4-writeback+ext4-noauto_da_alloc+xfs+btrfs/none \
  --plant write-in-place="$every"/every \
  --plant no-directory-sync="$every"/none \
  --plant stale-temporaries-kept=ext4-ordered/none/killed \
  --flush-failures ext4-ordered --flush-saves replace \
  --table "$logs/realdisk-table.md" --results "$logs/realdisk-results.json" \
  >"$logs/realdisk.log" 2>&1 || status=$?
grep -v '^|' "$logs/realdisk.log" | tail -n 40
printf 'commit %s, %d s, exit %d\n' "$(git rev-parse HEAD)" "$(($(date +%s) - started))" \
  "$status" >"$logs/realdisk-run.txt"
if ((status == 77)); then
  listed_skip 45-realdisk "$(grep -m1 'cannot run here' "$logs/realdisk.log" || echo '?')"
  exit
fi
# A file system the kernel or the machine lacks: listed, or a failure.
while IFS= read -r line; do
  name=${line#realdisk: }
  listed_skip "${name%% skipped: *}" "${name#* skipped: }" || status=1
done < <(grep -E '^realdisk: [a-z0-9_-]+ skipped: ' "$logs/realdisk.log" || true)
exit "$status"
