#!/usr/bin/env bash
# What the tool's start-up is made of, piece by piece:
#   cat F                               the floor: a process that reads the file
#   vexora_startup_probe exit           + loading libvexorasettings, jsoncpp and
#                                         libstdc++, and their static initialisers
#   vexora_startup_probe meminfo        + one snapshot of /proc/meminfo
#   vexora_startup_probe load F         + a whole store load of F
#   vexora-settings get KEY --file F    the tool itself, as installed
# then the dynamic loader's own statistics (LD_DEBUG=statistics) and, with
# valgrind present, the instructions spent in the loader, in the static
# initialisers and in main (callgrind).
#
# The tool is measured as installed (`cmake --install DIR --prefix P`, into a
# temporary prefix unless --prefix names an installation), since that is
# the binary users run: installed, the tool carries its install-time search
# path, and a self-contained tool (cmake/SelfContainedTool.cmake) has no
# library of ours to load at all. The probe is not installed; it runs from
# DIR.
#
# Last comes the figure the tool's start-up is judged by: `get` against
# `cat` of the same file, timed interleaved (cat, get, cat, get, ...) by
# bench/spawn_pairs.c, in ROUNDS rounds of PAIRS pairs, each round's medians
# and their ratio. --pairs-only measures that alone. Everything is pinned to
# one CPU (taskset), the last one this process may use unless --cpu says.
# Also shown: the installed tool's size, as installed and stripped, and the
# shared libraries it needs.
#
# Usage: bench/startup.sh [--build DIR] [--prefix P] [--runs N] [--pairs N]
#                         [--rounds R] [--cpu N] [--pairs-only]
#        (DIR: build/default, N: 300 hyperfine runs, 500 pairs, R: 3 rounds)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/default
prefix=""
runs=300
pairs=500
rounds=3
cpu=""
pairs_only=0
usage="usage: $0 [--build DIR] [--prefix P] [--runs N] [--pairs N] [--rounds R] [--cpu N] [--pairs-only]"
while (($#)); do
  case $1 in
    --build) build=$2; shift ;;
    --prefix) prefix=$2; shift ;;
    --runs) runs=$2; shift ;;
    --pairs) pairs=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --cpu) cpu=$2; shift ;;
    --pairs-only) pairs_only=1 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  shift
done
probe=$build/bench/vexora_startup_probe
if ((!pairs_only)); then
  [[ -x $probe ]] || { echo "$0: $probe is not built" >&2; exit 1; }
  command -v hyperfine >/dev/null || { echo "$0: needs hyperfine" >&2; exit 1; }
fi
command -v cc >/dev/null || { echo "$0: needs a C compiler (cc) for bench/spawn_pairs.c" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vexora-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT
if [[ -z $prefix ]]; then
  [[ -f $build/cmake_install.cmake ]] || { echo "$0: $build is no build directory" >&2; exit 1; }
  prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" >/dev/null
fi
tool=$prefix/bin/vexora-settings
[[ -x $tool ]] || { echo "$0: $tool is not installed" >&2; exit 1; }
file=$work/settings
printf '{\n    "enable_keyword_filter" : true,\n    "index_path" : "/volume1/@vexora/index/main",\n    "result_limit" : 500\n}\n' >"$file"
cc -std=c11 -O2 -Wall -Wextra -Wpedantic -Werror "$root/bench/spawn_pairs.c" -o "$work/spawn_pairs"

# One CPU for every timed process: the last of this process's affinity list.
if [[ -z $cpu ]]; then
  cpu=$(taskset -pc $$ | sed 's/.*: *//' | tr ',' '\n' | tail -n 1)
  cpu=${cpu##*-}
fi
pin=(taskset -c "$cpu")

strip -o "$work/stripped" "$tool"
needed=$(readelf -d "$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | paste -sd ' ' -)
echo "Tool: $tool, $(stat -c %s "$tool") bytes as installed, $(stat -c %s "$work/stripped") stripped;" \
  "needs $needed."
echo "nproc = $(nproc); timed on CPU $cpu."
echo

# The interleaved pairs: each round's medians and their ratio, then the
# median of the rounds' ratios.
pairs_table() {
  echo "\`get result_limit --file F\` against \`cat F\`, interleaved, $rounds rounds of $pairs pairs:"
  echo
  echo "| Round | cat F (median, quartiles) | get (median, quartiles) | get / cat |"
  echo "|---:|---:|---:|---:|"
  local round line ratios=()
  for ((round = 1; round <= rounds; round++)); do
    line=$("${pin[@]}" "$work/spawn_pairs" "$pairs" 20 "$(command -v cat)" "$file" -- \
      "$tool" get result_limit --file "$file")
    read -r cat_median get_median cat_q1 cat_q3 get_q1 get_q3 <<<"$line"
    ratios+=("$(awk -v a="$cat_median" -v b="$get_median" 'BEGIN { printf "%.2f", b / a }')")
    echo "| $round | $cat_median us ($cat_q1-$cat_q3) | $get_median us ($get_q1-$get_q3) | ${ratios[-1]}x |"
  done
  echo
  echo "Median ratio over the rounds: $(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ r[NR] = $1 }
    END { print r[int((NR + 1) / 2)] }')x"
}
if ((pairs_only)); then
  pairs_table
  exit 0
fi

echo "$runs runs per command (hyperfine -N):"
echo
"${pin[@]}" hyperfine -N --style none --warmup 20 --runs "$runs" --export-json "$work/h.json" \
  --command-name "cat F" "cat $file" \
  --command-name "probe exit" "$probe exit" \
  --command-name "probe meminfo" "$probe meminfo" \
  --command-name "probe load F" "$probe load $file" \
  --command-name "vexora-settings get result_limit --file F" "$tool get result_limit --file $file" \
  >/dev/null 2>&1
echo "| Command | Median | Over the previous row | Over cat |"
echo "|---|---:|---:|---:|"
jq -r '.results as $r | range(0; $r | length) as $i |
  "| `\($r[$i].command)` | \($r[$i].median * 1e6 | round) us | " +
  (if $i == 0 then "" else "\(($r[$i].median - $r[$i - 1].median) * 1e6 | round) us" end) +
  " | \($r[$i].median / $r[0].median * 100 | round / 100)x |"' "$work/h.json"

echo
echo "Dynamic loader (LD_DEBUG=statistics, TSC cycles):"
echo
echo "| Program | Loader start-up | Relocation share | Relocations |"
echo "|---|---:|---:|---:|"
for entry in "cat F|cat $file" "probe exit|$probe exit" "vexora-settings get|$tool get result_limit --file $file"; do
  name=${entry%%|*}
  # shellcheck disable=SC2086
  stats=$(LD_DEBUG=statistics ${entry#*|} 2>&1 >/dev/null | sed 's/^ *[0-9]*:\s*//')
  cycles=$(awk -F': *' '/total startup time in dynamic loader/ { print $2 }' <<<"$stats" | awk '{ print $1 }')
  share=$(awk -F'[()]' '/time needed for relocation/ { print $2 }' <<<"$stats")
  relocs=$(awk -F': *' '/final number of relocations:/ { f = $2 } /^number of relocations:/ { n = $2 } END { print (f != "" ? f : n) }' <<<"$stats")
  echo "| \`$name\` | $cycles cycles | $share | $relocs |"
done

if command -v valgrind >/dev/null; then
  echo
  echo "Instructions (callgrind, inclusive) of \`vexora-settings get\`:"
  echo
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" \
    "$tool" get result_limit --file "$file" >/dev/null 2>&1
  callgrind_annotate --inclusive=yes --threshold=100 "$work/cg.out" 2>/dev/null >"$work/cg.txt"
  total=$(awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }' "$work/cg.txt")
  echo "| Part | Instructions | Share |"
  echo "|---|---:|---:|"
  echo "| whole process | $total | 100% |"
  # _dl_start: mapping and relocating the libraries; _dl_init: every
  # library's static initialisers (the libraries' own _GLOBAL__sub_I_
  # functions are listed below it); main: the tool's own work, of which the
  # meminfo snapshot and the store load are shown.
  row() {
    awk -v fn="$1" -v label="$2" -v total="$total" '
      match($0, ":" fn "( |\\(|$)") && !done {
        n = $1; gsub(",", "", n)
        printf "| %s | %s | %.1f%% |\n", label, n, 100 * n / total
        done = 1
      }' "$work/cg.txt"
  }
  row _dl_start "loader: mapping and relocation (\`_dl_start\`)"
  row _dl_init "static initialisers of all libraries (\`_dl_init\`)"
  # The library's static initialisers: in libvexorasettings, or, in a
  # self-contained tool, in the tool itself together with jsoncpp's and the
  # tool's own (called from __libc_start_main then, not from _dl_init).
  if [[ " $needed " == *" libvexorasettings."* ]]; then
    object=libvexorasettings label="of which libvexorasettings's own"
  else
    object=/bin/vexora-settings label="static initialisers in the self-contained tool (library, jsoncpp, tool)"
  fi
  awk -v total="$total" -v object="$object" -v label="$label" '
    /_GLOBAL__sub_I_/ && index($0, object) { n = $1; gsub(",", "", n); sum += n }
    END { printf "| %s | %d | %.1f%% |\n", label, sum, 100 * sum / total }' "$work/cg.txt"
  row main "\`main\`"
  row "vexora::MemInfo::initialize" "of which the meminfo snapshot"
  row "vexora::settings::Settings::Load" "of which the store load (meminfo included)"
fi

echo
pairs_table
