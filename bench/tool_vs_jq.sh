#!/usr/bin/env bash
# The command-line tool against jq and cat, side by side in one run:
#   vexora-settings get KEY --file F   vs  jq .KEY F                  vs  cat F
#   vexora-settings set KEY VALUE ...  vs  jq '.KEY = VALUE' F > tmp && mv tmp F
# on a small (3-key) and a 100 000-key settings file. Prints the median of
# each command and its ratios to jq and to cat, as a Markdown table.
#
# Usage: bench/tool_vs_jq.sh [--quick] [--loop] [--runs N] [--tool PATH]
#   --quick     a few runs only, to prove that the script works (CI)
#   --loop      time with a loop of `date +%s%N` even when hyperfine exists
#   --runs N    runs per command (default 50; 3 with --quick)
#   --tool PATH the vexora-settings binary (default: build/default/tools/...)
#
# hyperfine (Debian package) is used when present: the get group runs
# without a shell (-N); the set group needs one for jq's redirection, and
# hyperfine subtracts the shell's own start-up from both of its commands. The fallback loop
# interleaves the commands run by run, so that load on a shared machine falls
# on all of them alike. Note that `set` writes durably (fsync of the file and
# of its directory) and jq's `mv` does not: the comparison is what a script
# would otherwise do, not the same guarantee.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
tool=$root/build/default/tools/vexora-settings
runs=
quick=0
force_loop=0
while (($#)); do
  case $1 in
    --quick) quick=1 ;;
    --loop) force_loop=1 ;;
    --runs) runs=$2; shift ;;
    --tool) tool=$2; shift ;;
    *) echo "usage: $0 [--quick] [--loop] [--runs N] [--tool PATH]" >&2; exit 2 ;;
  esac
  shift
done
if [[ -z $runs ]]; then
  if ((quick)); then runs=3; else runs=50; fi
fi
warmup=$((quick ? 1 : 5))
if [[ ! -x $tool ]]; then
  echo "$0: no vexora-settings at $tool (build it, or pass --tool PATH)" >&2
  exit 1
fi
for program in jq cat; do
  command -v "$program" >/dev/null || { echo "$0: $program is needed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vexora-tool-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A settings file of N members as the store writes it (four-blank indent):
# the three read below, then "key_NNNNNN" members.
make_file() {
  awk -v n="$1" 'BEGIN {
    print "{"
    printf "    \"enable_keyword_filter\" : true,\n"
    printf "    \"index_path\" : \"/volume1/@vexora/index/main\",\n"
    printf "    \"result_limit\" : 500%s\n", (n > 3 ? "," : "")
    for (i = 3; i < n; i++) {
      sep = i < n - 1 ? "," : ""
      if (i % 3 == 0) v = (i % 2 == 0 ? "true" : "false")
      else if (i % 3 == 1) v = i
      else v = sprintf("\"/volume1/share/file-%06d.txt\"", i)
      printf "    \"key_%06d\" : %s%s\n", i, v, sep
    }
    print "}"
  }' >"$2"
}

# Times each command; fills labels and medians (ms). Arguments: "shell" or
# "no-shell" (whether a command needs one), then label and command in pairs.
declare -a labels commands medians
measure() {
  local shell_mode=$1
  shift
  labels=() commands=() medians=()
  while (($#)); do labels+=("$1"); commands+=("$2"); shift 2; done
  if command -v hyperfine >/dev/null && ((!force_loop)); then
    local args=()
    for i in "${!commands[@]}"; do args+=(--command-name "${labels[$i]}" "${commands[$i]}"); done
    [[ $shell_mode == no-shell ]] && args=(-N "${args[@]}")
    # Its notes on calibration go to stderr; shown only when it fails.
    if ! hyperfine --style none --warmup "$warmup" --runs "$runs" --export-json "$work/h.json" \
      "${args[@]}" >/dev/null 2>"$work/h.err"; then
      cat "$work/h.err" >&2
      exit 1
    fi
    mapfile -t medians < <(jq -r '.results[].median * 1000' "$work/h.json")
  else
    local -a samples
    for i in "${!commands[@]}"; do
      for ((w = 0; w < warmup; w++)); do bash -c "${commands[$i]}" >/dev/null 2>&1; done
      : >"$work/samples.$i"
    done
    # Round robin: run r of every command before run r+1 of any.
    for ((r = 0; r < runs; r++)); do
      for i in "${!commands[@]}"; do
        local start end
        start=$(date +%s%N)
        bash -c "${commands[$i]}" >/dev/null 2>&1
        end=$(date +%s%N)
        echo $(((end - start))) >>"$work/samples.$i"
      done
    done
    # The loop cannot subtract the shell's start-up; time it and take it off.
    : >"$work/samples.shell"
    for ((r = 0; r < runs; r++)); do
      local start end
      start=$(date +%s%N)
      bash -c ":"
      end=$(date +%s%N)
      echo $((end - start)) >>"$work/samples.shell"
    done
    median_ns() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
    local shell_ns
    shell_ns=$(median_ns "$work/samples.shell")
    medians=()
    for i in "${!commands[@]}"; do
      medians+=("$(awk -v m="$(median_ns "$work/samples.$i")" -v s="$shell_ns" 'BEGIN { d = m - s; if (d < 0) d = 0; printf "%.6f", d / 1e6 }')")
    done
  fi
}

print_rows() {
  local size=$1 jq_ms= cat_ms=
  for i in "${!labels[@]}"; do
    [[ ${labels[$i]} == jq* ]] && jq_ms=${medians[$i]}
    [[ ${labels[$i]} == cat* ]] && cat_ms=${medians[$i]}
  done
  for i in "${!labels[@]}"; do
    awk -v size="$size" -v label="${labels[$i]}" -v m="${medians[$i]}" -v jq="$jq_ms" -v cat="$cat_ms" 'BEGIN {
      r_jq = jq != "" && jq > 0 ? sprintf("%.3fx", m / jq) : ""
      r_cat = cat != "" && cat > 0 ? sprintf("%.2fx", m / cat) : ""
      printf "| %s | `%s` | %.2f ms | %s | %s |\n", size, label, m, r_jq, r_cat
    }'
  done
}

timer=$(command -v hyperfine >/dev/null && ((!force_loop)) && echo "hyperfine $(hyperfine --version | awk '{print $2}')" || echo "date +%s%N loop")
echo "Tool: $tool; timer: $timer; $runs runs per command; nproc = $(nproc)."
echo
echo "| File | Command | Median | vs jq | vs cat |"
echo "|---|---|---:|---:|---:|"
for size in 3 100000; do
  file=$work/settings-$size
  make_file "$size" "$file"
  cp "$file" "$file.jq"
  measure no-shell \
    "vexora-settings get result_limit" "'$tool' get result_limit --file '$file'" \
    "jq .result_limit" "jq .result_limit '$file'" \
    "cat" "cat '$file'"
  print_rows "$size keys"
  measure shell \
    "vexora-settings set result_limit 501" "'$tool' set result_limit 501 --file '$file'" \
    "jq '.result_limit = 501' > tmp && mv tmp" "jq '.result_limit = 501' '$file.jq' > '$file.tmp' && mv '$file.tmp' '$file.jq'"
  print_rows "$size keys"
done
