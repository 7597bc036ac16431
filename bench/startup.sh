#!/usr/bin/env bash
# What the tool's start-up is made of, piece by piece:
#   cat F                               the floor: a process that reads the file
#   vexora_startup_probe exit           + loading libvexorasettings, jsoncpp and
#                                         libstdc++, and their static initialisers
#   vexora_startup_probe meminfo        + one snapshot of /proc/meminfo
#   vexora_startup_probe load F         + a whole store load of F
#   vexora-settings get KEY --file F    the tool itself
# then the dynamic loader's own statistics (LD_DEBUG=statistics) and, with
# valgrind present, the instructions spent in the loader, in the static
# initialisers and in main (callgrind).
#
# Usage: bench/startup.sh [--build DIR] [--runs N]   (DIR: build/default)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/default
runs=300
while (($#)); do
  case $1 in
    --build) build=$2; shift ;;
    --runs) runs=$2; shift ;;
    *) echo "usage: $0 [--build DIR] [--runs N]" >&2; exit 2 ;;
  esac
  shift
done
tool=$build/tools/vexora-settings
probe=$build/bench/vexora_startup_probe
for program in "$tool" "$probe"; do
  [[ -x $program ]] || { echo "$0: $program is not built" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "$0: needs hyperfine" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vexora-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT
file=$work/settings
printf '{\n    "enable_keyword_filter" : true,\n    "index_path" : "/volume1/@vexora/index/main",\n    "result_limit" : 500\n}\n' >"$file"

echo "nproc = $(nproc); $runs runs per command (hyperfine -N)."
echo
hyperfine -N --style none --warmup 20 --runs "$runs" --export-json "$work/h.json" \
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
  awk -v total="$total" '
    /_GLOBAL__sub_I_/ && /libvexorasettings/ { n = $1; gsub(",", "", n); sum += n }
    END { printf "| of which libvexorasettings'"'"'s own | %d | %.1f%% |\n", sum, 100 * sum / total }' "$work/cg.txt"
  row main "\`main\`"
  row "vexora::MemInfo::initialize" "of which the meminfo snapshot"
  row "vexora::settings::Settings::Load" "of which the store load (meminfo included)"
fi
