#!/usr/bin/env bash
# The failure lines through a real system logger. In a private mount
# namespace, a tmpfs over /dev gives rsyslogd a /dev/log of its own (the
# devices a process needs are bound back from the real /dev); rsyslogd runs
# in the foreground with its own configuration, writing each message as
# "SEVERITY MESSAGE" to a file of this test. The probe makes the store fail a
# load, a save and a SetData, and the file must hold exactly those lines.
#
# Usage: rsyslog_test.sh PROBE MEMINFO. Exits 77 (skipped) when rsyslogd is
# missing or namespaces are not permitted, unless VEXORA_SYSLOG_REQUIRED=1.
set -euo pipefail
probe=$1
meminfo=$2

skip() {
  echo "SKIP: $*"
  if [[ ${VEXORA_SYSLOG_REQUIRED:-0} == 1 ]]; then exit 1; fi
  exit 77
}

rsyslogd=$(command -v rsyslogd || true)
[[ -n $rsyslogd ]] || rsyslogd=/usr/sbin/rsyslogd
[[ -x $rsyslogd ]] || skip "rsyslogd is not installed"
unshare -m true 2>/dev/null || skip "private mount namespaces are not permitted"

work=$(mktemp -d "${TMPDIR:-/tmp}/vexora-rsyslog-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/spool" "$work/data" "$work/dev"

cat >"$work/rsyslog.conf" <<CONF
global(workDirectory="$work/spool")
module(load="imuxsock" SysSock.Name="/dev/log" SysSock.Annotate="off"
       SysSock.RateLimit.Interval="0")
template(name="exact" type="string" string="%syslogseverity% %msg:2:\$%\n")
user.* action(type="omfile" file="$work/out.log" template="exact")
CONF

# Everything below runs inside the namespace; its mounts vanish with it.
unshare -m --propagation private bash -euo pipefail -s "$work" "$rsyslogd" "$probe" "$meminfo" <<'INNER'
work=$1 rsyslogd=$2 probe=$3 meminfo=$4
mount --bind /dev "$work/dev"
mount -t tmpfs -o mode=0755 tmpfs /dev
for node in null zero full random urandom tty; do
  [[ -e $work/dev/$node ]] || continue
  touch "/dev/$node"
  mount --bind "$work/dev/$node" "/dev/$node"
done
ln -s /proc/self/fd /dev/fd
"$rsyslogd" -n -f "$work/rsyslog.conf" -i "$work/rsyslogd.pid" >"$work/rsyslogd.out" 2>&1 &
logger=$!
trap 'kill "$logger" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [[ -S /dev/log ]] && break; sleep 0.1; done
if [[ ! -S /dev/log ]]; then
  echo "rsyslogd did not open /dev/log:"; cat "$work/rsyslogd.out"; kill "$logger"; exit 1
fi
"$probe" "$work/data" "$meminfo" >"$work/probe.out"
for _ in $(seq 100); do
  [[ -f $work/out.log ]] && (($(grep -c . "$work/out.log") >= 4)) && break
  sleep 0.1
done
kill "$logger"
wait "$logger" || true
INNER

read -r pid euid <"$work/probe.out"
line() { printf '3 settings.cpp:N (%s, %s) %s\n' "$pid" "$euid" "$1"; }
{
  line '(Load) Failed [!data_.fromFile(path_)], reason: Load settings error'
  line '(Load) Failed [!data_.fromFile(path_)], reason: Load settings error [err: Is a directory]'
  line '(Save) Failed [!data_.toFile(path_)], reason: Save settings error [err: Is a directory]'
  line '(SetData) data is not object, ["%d%s%%"]'
} >"$work/expected"
# Only the line numbers are the code's to change.
sed -E 's/^([0-9]+ settings\.cpp:)[0-9]+ /\1N /' "$work/out.log" >"$work/actual"
if ! diff -u "$work/expected" "$work/actual"; then
  echo "rsyslogd's file:"; cat -A "$work/out.log"
  exit 1
fi
echo "rsyslog received exactly the $(wc -l <"$work/actual") expected lines"
