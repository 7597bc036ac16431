#!/usr/bin/env bash
# Per-host converge time of the vexora.settings module on an SSH fleet
# (tests/ansible/fleet-lib.sh: each host a network namespace with its own
# sshd and mount namespace), against ansible.builtin.copy and
# community.general.ini_file making the same one change, side by side; and
# the writes two playbooks running at once lose, against ini_file.
#
# bench/fleet.sh [--hosts "20 100"] [--runs N] [--forks N] [--writes N]
#
# For each fleet size, RUNS rounds; each round runs every module's one-task
# playbook in turn: first on hosts whose file is in its start state (every
# host changes: converge), then again (no host changes: idempotent). Each
# time is the wall time of ansible-playbook over SSH, ControlPersist and
# pipelining on, FORKS forks; per host is that time over the number of
# hosts. Prints a Markdown table of the medians and their ratios to copy.
# Needs root; makes the fleet of the largest size once and limits the
# smaller runs to its first hosts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sizes="20 100"
runs=3
forks=20
writes=5
while (($# > 0)); do
  case $1 in
    --hosts) sizes=$2; shift ;;
    --runs) runs=$2; shift ;;
    --forks) forks=$2; shift ;;
    --writes) writes=$2; shift ;;
    *) echo "usage: bench/fleet.sh [--hosts \"20 100\"] [--runs N] [--forks N] [--writes N]" >&2; exit 2 ;;
  esac
  shift
done
[[ $(id -u) -eq 0 ]] || { echo "bench/fleet.sh: needs root" >&2; exit 1; }
[[ -x /usr/sbin/sshd ]] || { echo "bench/fleet.sh: needs openssh-server (.ci/stages/36-fleet.sh installs it)" >&2; exit 1; }
ini_file=available
if ! ansible-doc community.general.ini_file >/dev/null 2>&1; then
  ini_file=""
  echo "bench/fleet.sh: community.general.ini_file is not installed (Debian package ansible): its column is n/a" >&2
fi
largest=0
for n in $sizes; do ((n > largest)) && largest=$n; done

cd "$root"
cmake --preset default >/dev/null
cmake --build --preset default --target vexora-settings >/dev/null
work=$(mktemp -d)
# shellcheck source=tests/ansible/fleet-lib.sh
source "$root/tests/ansible/fleet-lib.sh"
cleanup() {
  fleet_down
  rm -rf "$work"
}
trap cleanup EXIT
DESTDIR=$work/root cmake --install build/default --prefix /var/packages/Vexora/target >/dev/null
: >"$work/ansible.cfg"
export ANSIBLE_CONFIG=$work/ansible.cfg ANSIBLE_HOME=$work/ansible-home ANSIBLE_LOCAL_TEMP=$work/ansible-tmp
export ANSIBLE_COLLECTIONS_PATH=$root/ansible/collections:/usr/share/ansible/collections:/usr/lib/python3/dist-packages
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_FORKS=$forks PYTHONPYCACHEPREFIX=$work/pycache
unset ANSIBLE_LIBRARY ANSIBLE_INVENTORY
fleet_up "$work/fleet" "$largest" "$work/root/var/packages/Vexora/target"

# The one change, made by each module: the keyword filter off.
cat >"$work/vexora.yml" <<'EOF'
- hosts: vexora
  gather_facts: false
  tasks:
    - vexora.settings.vexora_settings:
        members: {enable_keyword_filter: false, greeting: null}
        state: merged
EOF
cat >"$work/copy.yml" <<'EOF'
- hosts: vexora
  gather_facts: false
  tasks:
    - ansible.builtin.copy:
        dest: /var/packages/Vexora/etc/settings
        content: "{\"enable_keyword_filter\": false}\n"
        mode: "0644"
EOF
cat >"$work/ini_file.yml" <<'EOF'
- hosts: vexora
  gather_facts: false
  tasks:
    - community.general.ini_file:
        path: /var/packages/Vexora/etc/settings.ini
        section: vexora
        option: enable_keyword_filter
        value: "false"
        mode: "0644"
EOF
modules="vexora copy"
[[ -n $ini_file ]] && modules+=" ini_file"

# start N: every host's files in the start state (the filter on).
start() {
  local i
  for ((i = 1; i <= $1; i++)); do
    printf '{"enable_keyword_filter": true, "greeting": "hello"}\n' >"$work/fleet/h$i/etc/settings"
    printf '[vexora]\nenable_keyword_filter = true\n' >"$work/fleet/h$i/etc/settings.ini"
    rm -f "$work/fleet/h$i/etc/settings.prev"
  done
}

# timed N MODULE LOG EXPECT: the wall time (s) of the playbook on the first
# N hosts; every host must report EXPECT (changed=1 or changed=0).
timed() {
  local n=$1 module=$2 log=$3 expect=$4 t0 t1 bad
  t0=$(date +%s.%N)
  fleet_play "$log" -l "vexora[0:$((n - 1))]" "$work/$module.yml" || { echo "bench/fleet.sh: $module failed:" >&2; tail -30 "$log" >&2; exit 1; }
  t1=$(date +%s.%N)
  bad=$(sed -n '/^PLAY RECAP/,$p' "$log" | grep -E '^h[0-9]+ ' | grep -vc " $expect " || true)
  ((bad == 0)) || { echo "bench/fleet.sh: $module: $bad hosts did not report $expect" >&2; exit 1; }
  echo "$t1 - $t0" | bc -l
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A times=()
for n in $sizes; do
  # One warm-up round, not counted: the first connections and compiles.
  for module in $modules; do
    start "$n"
    timed "$n" "$module" "$work/warm.log" changed=1 >/dev/null
  done
  for ((r = 1; r <= runs; r++)); do
    for module in $modules; do
      start "$n"
      times[$n,$module,converge]+="$(timed "$n" "$module" "$work/run.log" changed=1) "
      times[$n,$module,idempotent]+="$(timed "$n" "$module" "$work/run.log" changed=0) "
    done
  done
done

# Two playbooks at once, each adding WRITES options of its own on every
# host of the smallest fleet: the writes that did not land.
smallest=${sizes%% *}
cat >"$work/writer-vexora.yml" <<'EOF'
- hosts: vexora
  gather_facts: false
  tasks:
    - vexora.settings.vexora_settings:
        pointer: /concurrent/{{ writer }}_{{ item }}
        value: true
        wait: 60
      loop: "{{ range(1, writes | int + 1) | list }}"
EOF
cat >"$work/writer-ini_file.yml" <<'EOF'
- hosts: vexora
  gather_facts: false
  tasks:
    - community.general.ini_file:
        path: /var/packages/Vexora/etc/settings.ini
        section: concurrent
        option: "{{ writer }}_{{ item }}"
        value: "true"
        mode: "0644"
      loop: "{{ range(1, writes | int + 1) | list }}"
EOF
declare -A lost=()
for module in vexora ${ini_file:+ini_file}; do
  start "$smallest"
  fleet_play "$work/wa.log" -l "vexora[0:$((smallest - 1))]" -e writer=a -e "writes=$writes" "$work/writer-$module.yml" &
  a=$!
  fleet_play "$work/wb.log" -l "vexora[0:$((smallest - 1))]" -e writer=b -e "writes=$writes" "$work/writer-$module.yml" &
  b=$!
  wait "$a" || true
  wait "$b" || true
  landed=0
  for ((i = 1; i <= smallest; i++)); do
    if [[ $module == vexora ]]; then
      landed=$((landed + $(jq '.concurrent | length' "$work/fleet/h$i/etc/settings")))
    else
      landed=$((landed + $(grep -cE '^[ab]_[0-9]+ = true' "$work/fleet/h$i/etc/settings.ini" || true)))
    fi
  done
  lost[$module]="$((smallest * 2 * writes - landed)) of $((smallest * 2 * writes))"
done

ms() { echo "$1 * 1000 / $2" | bc -l | xargs printf '%.1f'; }
ratio() { echo "$1 / $2" | bc -l | xargs printf '%.2f'; }
echo "Measured with \`bench/fleet.sh --hosts \"$sizes\" --runs $runs --forks $forks\` on $(date -u '+%Y-%m-%d %H:%M') UTC: nproc $(nproc), load average $(cut -d' ' -f1-3 /proc/loadavg) at the end; $(ansible --version | head -1), OpenSSH $(ssh -V 2>&1 | cut -d' ' -f1)."
echo
echo "| hosts | module | converge: median run | per host | vs copy | second run: median | per host | vs copy |"
echo "|---|---|---|---|---|---|---|---|"
for n in $sizes; do
  copy_c=$(tr ' ' '\n' <<<"${times[$n,copy,converge]}" | grep . | median)
  copy_i=$(tr ' ' '\n' <<<"${times[$n,copy,idempotent]}" | grep . | median)
  for module in $modules; do
    c=$(tr ' ' '\n' <<<"${times[$n,$module,converge]}" | grep . | median)
    i=$(tr ' ' '\n' <<<"${times[$n,$module,idempotent]}" | grep . | median)
    name=$module
    case $module in
      vexora) name=vexora.settings.vexora_settings ;;
      copy) name=ansible.builtin.copy ;;
      ini_file) name=community.general.ini_file ;;
    esac
    printf '| %s | %s | %.2f s | %s ms | %sx | %.2f s | %s ms | %sx |\n' "$n" "$name" "$c" "$(ms "$c" "$n")" \
      "$(ratio "$c" "$copy_c")" "$i" "$(ms "$i" "$n")" "$(ratio "$i" "$copy_i")"
  done
done
[[ -n $ini_file ]] || echo "| all | community.general.ini_file | n/a (not installed) | | | | | |"
echo
echo "Two playbooks at once on $smallest hosts, each adding $writes members (options) of its own on every host, one module run each: vexora_settings lost ${lost[vexora]}; ini_file lost ${lost[ini_file]:-n/a (not installed)}; copy: n/a (it replaces the whole file, so it cannot add one member)."
