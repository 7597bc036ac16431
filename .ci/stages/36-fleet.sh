#!/usr/bin/env bash
# The Ansible collection on a fleet of SSH hosts (tests/ansible/fleet-lib.sh):
# 20 hosts, each a network namespace with its own address on a bridge, its
# own sshd and its own mount namespace holding /var/packages/Vexora/etc and
# the installed tool; ansible-playbook runs over SSH with 20 forks from a
# controller namespace of its own. It shows that the example playbook
# ansible/site.yml converges every host on the first run and changes
# nothing on the second; that two playbooks writing at once lose no write;
# and that a host whose sshd is killed, and one whose tool is killed, in the
# middle of a run keep their file whole while the others converge, and that
# the first converges once it is back.
#
# Needs root (namespaces, mounts; without it the stage fails unless
# .ci/expected-skips.txt lists the skip for the run "fleet"); installs ansible-core and
# openssh-server when missing (no service is started by the install), and
# builds and installs the tool into the run's folder. Everything it makes
# (namespaces, processes, files) goes at the end, however the stage ends.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
tests=$root/tests/ansible
hosts=${FLEET_HOSTS:-20}
# Changes each of the two concurrent writers makes on each host (each is
# one run of the module over SSH: 20 hosts x 4 x 2 take about 30 s on 2 cores).
writes=${FLEET_WRITES:-4}

fail() {
  echo "36-fleet: [$SECONDS s] $*" >&2
  exit 1
}

# shellcheck source=../lib/skips.sh
source .ci/lib/skips.sh
if [[ $(id -u) -ne 0 ]]; then
  # A skip passes only where .ci/expected-skips.txt lists it for "fleet".
  if skip_is_expected fleet 36-fleet; then
    echo "36-fleet: skipped as listed in .ci/expected-skips.txt: 36-fleet (not root)"
    exit 0
  fi
  echo "36-fleet: not root: no fleet (its namespaces and mounts need root), and" \
    ".ci/expected-skips.txt lists no skip of it for 'fleet'" >&2
  exit 1
fi
if [[ ! -x /usr/sbin/sshd ]]; then
  # The package's install would start a service on this machine's own
  # network: a policy that allows none, for the length of the install.
  policy=""
  if [[ ! -e /usr/sbin/policy-rc.d ]]; then
    policy=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 0755 "$policy"
  fi
  status=0
  scripts/deps.sh openssh-server openssh-client || status=$?
  [[ -z $policy ]] || rm -f "$policy"
  ((status == 0)) || fail "cannot install openssh-server"
fi
scripts/deps.sh ansible-core openssh-client iproute2 util-linux
cmake --preset default >/dev/null
# The tool and the library it may link, and nothing else: what the hosts
# get is the install's Runtime and Tool components.
cmake --build --preset default --target vexora-settings vexorasettings >/dev/null

work=$(mktemp -d)
holders=()
# shellcheck source=tests/ansible/fleet-lib.sh
source "$tests/fleet-lib.sh"
cleanup() {
  local pid
  for pid in "${holders[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  fleet_down
  rm -rf "$work"
}
trap cleanup EXIT

for component in Runtime Tool; do
  DESTDIR=$work/root cmake --install build/default --prefix /var/packages/Vexora/target \
    --component "$component" >/dev/null
done
tool=$work/root/var/packages/Vexora/target/bin/vexora-settings
[[ -x $tool ]] || fail "the install left no $tool"

: >"$work/ansible.cfg"
export ANSIBLE_CONFIG=$work/ansible.cfg ANSIBLE_HOME=$work/ansible-home ANSIBLE_LOCAL_TEMP=$work/ansible-tmp
export ANSIBLE_COLLECTIONS_PATH=$root/ansible/collections ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0
export ANSIBLE_STDOUT_CALLBACK=default ANSIBLE_FORKS=$hosts PYTHONPYCACHEPREFIX=$work/pycache COLUMNS=1000
unset ANSIBLE_LIBRARY ANSIBLE_INVENTORY

started=$SECONDS
fleet_up "$work/fleet" "$hosts" "$work/root/var/packages/Vexora/target" || fail "the fleet did not come up"
echo "36-fleet: [$SECONDS s] $hosts hosts up in $((SECONDS - started)) s" >&2

# recap LOG HOST "ok=N changed=N ...": the PLAY RECAP line of HOST holds each count.
recap() {
  local log=$1 host=$2 count line
  line=$(sed -n '/^PLAY RECAP/,$p' "$log" | grep -E "^$host +:" || true)
  [[ -n $line ]] || fail "no PLAY RECAP line for $host in $log:"$'\n'"$(cat "$log")"
  for count in $3; do
    [[ " $line " == *" $count "* ]] || fail "$host: $count expected, the recap says: $line"$'\n'"$(tail -50 "$log")"
  done
}
settings() { echo "$work/fleet/h$1/etc/settings"; }

# --- first run converges every host, the second changes nothing ---------------
# Four kinds of host: no file, what older releases left, a file edited by
# hand (CRLF, tabs), the settings already in place but for one member.
final='{"enable_keyword_filter": false, "limits": {"depth": 4, "paths": ["/volume1", "/volume2"]}}'
for ((i = 1; i <= hosts; i++)); do
  case $((i % 4)) in
    1) ;;
    2) printf '{"enable_keyword_filter": true, "enable_preload_indices": false, "greeting": "hello",\n "limits": {"depth": 2, "stale": 1}}\n' >"$(settings "$i")" ;;
    3) printf '{\r\n\t"enable_keyword_filter": true,\r\n\t"limits": {"depth": 4}\r\n}\r\n' >"$(settings "$i")" ;;
    0) printf '{"enable_keyword_filter": false, "limits": {"depth": 4, "paths": ["/volume1"]}}\n' >"$(settings "$i")" ;;
  esac
done
started=$SECONDS
fleet_play "$work/first.log" "$root/ansible/site.yml" || fail "the first run failed:"$'\n'"$(tail -50 "$work/first.log")"
first_time=$((SECONDS - started))
declare -A inode
for ((i = 1; i <= hosts; i++)); do
  recap "$work/first.log" "h$i" "changed=1 unreachable=0 failed=0"
  [[ $(jq -S -c . "$(settings "$i")") == "$(jq -S -c . <<<"$final")" ]] ||
    fail "h$i holds $(cat "$(settings "$i")"), not $final"
  inode[$i]=$(stat -c %i "$(settings "$i")")
done
fleet_play "$work/second.log" "$root/ansible/site.yml" || fail "the second run failed:"$'\n'"$(tail -50 "$work/second.log")"
for ((i = 1; i <= hosts; i++)); do
  recap "$work/second.log" "h$i" "changed=0 unreachable=0 failed=0"
  [[ $(stat -c %i "$(settings "$i")") == "${inode[$i]}" ]] || fail "the second run rewrote h$i's file"
done
echo "36-fleet: [$SECONDS s] site.yml converged $hosts hosts over SSH in $first_time s; the second run changed none" >&2

# --- two playbooks at once lose no write ----------------------------------------
fleet_play "$work/writer-a.log" -e writer=a -e "writes=$writes" "$tests/fleet-writers.yml" &
writer_a=$!
fleet_play "$work/writer-b.log" -e writer=b -e "writes=$writes" "$tests/fleet-writers.yml" &
writer_b=$!
status_a=0 status_b=0
wait "$writer_a" || status_a=$?
wait "$writer_b" || status_b=$?
((status_a == 0 && status_b == 0)) ||
  fail "a writer failed:"$'\n'"$(tail -30 "$work/writer-a.log")"$'\n'"$(tail -30 "$work/writer-b.log")"
expected=$(jq -c -n --argjson n "$writes" '[range(1; $n + 1) | tostring] | map({("a_" + .): true}, {("b_" + .): true}) | add')
lost=0
for ((i = 1; i <= hosts; i++)); do
  recap "$work/writer-a.log" "h$i" "changed=1 failed=0"
  recap "$work/writer-b.log" "h$i" "changed=1 failed=0"
  got=$(jq -S -c '.concurrent' "$(settings "$i")")
  [[ $got == "$(jq -S -c . <<<"$expected")" ]] || {
    echo "36-fleet: h$i holds $got" >&2
    lost=$((lost + 2 * writes - $(jq '.concurrent | length' "$(settings "$i")")))
  }
done
((lost == 0)) || fail "the two writers lost $lost of $((hosts * 2 * writes)) writes"
echo "36-fleet: [$SECONDS s] two playbooks at once, $((hosts * 2 * writes)) writes, none lost" >&2

# --- a host killed in the middle of a run ------------------------------------------
# h1's sshd (and with it its session and tool) and h2's tool are killed
# while the tool waits for the lock, which the stage holds meanwhile; the
# others converge, and both files stay as they were, whole.
for i in 1 2; do
  cp -p "$(settings "$i")" "$work/h$i.before"
  (
    exec 9>>"$(settings "$i").lock"
    flock 9
    exec sleep 120
  ) &
  holders+=($!)
done
for _ in $(seq 100); do
  flock -n "$(settings 1).lock" true || flock -n "$(settings 2).lock" true || break
  sleep 0.05
done
cat >"$work/killed.yml" <<'EOF'
---
- name: A change while two hosts are killed
  hosts: vexora
  gather_facts: false
  tasks:
    - name: One member more
      vexora.settings.vexora_settings:
        pointer: /killed_run
        value: true
        wait: 100
EOF
fleet_play "$work/killed.log" "$work/killed.yml" &
run=$!
# tool_pid I: the pid of a vexora-settings running on host I, if any.
tool_pid() {
  local pid
  for pid in $(ip netns pids "$fleet_prefix-h$1" 2>/dev/null); do
    [[ $(cat "/proc/$pid/comm" 2>/dev/null) == vexora-settings ]] && echo "$pid" && return 0
  done
  return 1
}
seen=""
for _ in $(seq 600); do
  if tool_pid 1 >/dev/null && tool_pid 2 >/dev/null; then
    seen=yes
    break
  fi
  sleep 0.05
done
[[ -n $seen ]] || fail "the tool did not start on h1 and h2 within 30 s"
fleet_kill_host 1
kill -KILL "$(tool_pid 2)"
for pid in "${holders[@]}"; do
  kill "$pid" 2>/dev/null || true
done
holders=()
status=0
wait "$run" || status=$?
((status != 0)) || fail "the run with killed hosts reported no failure"
recap "$work/killed.log" h2 "failed=1"
line=$(sed -n '/^PLAY RECAP/,$p' "$work/killed.log" | grep -E "^h1 +:")
[[ $line == *"unreachable=1"* || $line == *"failed=1"* ]] || fail "h1, killed, is not reported: $line"
for ((i = 3; i <= hosts; i++)); do
  recap "$work/killed.log" "h$i" "changed=1 failed=0"
done
for i in 1 2; do
  cmp -s "$(settings "$i")" "$work/h$i.before" || fail "h$i's file changed though its tool was killed"
  "$tool" --file "$(settings "$i")" check >/dev/null 2>&1 || fail "h$i's file does not load after the kill"
done
# h1 back: the same run converges it and changes no other host.
fleet_start_sshd 1
fleet_wait_sshd 1 || fail "h1's sshd did not come back"
fleet_play "$work/again.log" "$work/killed.yml" || fail "the run after h1 came back failed:"$'\n'"$(tail -30 "$work/again.log")"
recap "$work/again.log" h1 "changed=1 failed=0"
recap "$work/again.log" h2 "changed=1 failed=0"
for ((i = 3; i <= hosts; i++)); do
  recap "$work/again.log" "h$i" "changed=0 failed=0"
done
echo "36-fleet: [$SECONDS s] killed sshd and tool left h1's and h2's files whole; the other $((hosts - 2)) hosts converged" >&2
echo "fleet: $hosts SSH hosts converge, stay converged, lose no concurrent write and survive a killed host"
