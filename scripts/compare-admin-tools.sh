#!/usr/bin/env bash
# vexora-settings against `git config -f FILE`, gsettings (over dconf) and the
# jq edit idiom `jq ... f > f.tmp && mv f.tmp f`, on an administrator's
# day-one tasks. Every cell of the Markdown table it prints is what the run
# saw: an exit status, a message, a count, a system call, a time.
#
# Usage: scripts/compare-admin-tools.sh [--runs N] [--loops N] [--tool PATH]
#          [--linked-tool PATH]
#   --runs N    timed runs per command (default 200)
#   --loops N   changes per writer in the two-writer test (default 200)
#   --tool PATH the vexora-settings binary (default: build/default/tools/...,
#               self-contained when the build could make it so)
#   --linked-tool PATH
#               a vexora-settings linked to the shared libraries, as the
#               Debian package's is, timed in the same rounds (default: one
#               built into build/linked and installed into the run's folder)
# (--inner WORK is its own second part, run on the private session bus.)
#
# As root: it installs the Debian packages it misses (scripts/deps.sh), runs
# one command as the user nobody, and traces system calls with strace. Its
# files live in one mktemp -d folder, removed on exit; gsettings runs on a
# private session bus (dbus-run-session) with a private dconf database and a
# schema compiled into that folder, so nothing of the machine's own settings
# is read or changed. Not run by CI: it takes about a minute.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
tool=$root/build/default/tools/vexora-settings
linked_tool=""
runs=200
loops=200
usage() {
  echo "usage: $0 [--runs N] [--loops N] [--tool PATH] [--linked-tool PATH]" >&2
  exit 2
}
inner=0
while (($#)); do
  case $1 in
    --runs) (($# > 1)) || usage; runs=$2; shift ;;
    --loops) (($# > 1)) || usage; loops=$2; shift ;;
    --tool) (($# > 1)) || usage; tool=$2; shift ;;
    --linked-tool) (($# > 1)) || usage; linked_tool=$2; shift ;;
    --inner) (($# > 1)) || usage; inner=1; work=$2; shift ;;
    *) usage ;;
  esac
  shift
done
[[ $runs =~ ^[1-9][0-9]{0,5}$ && $loops =~ ^[1-9][0-9]{0,2}$ ]] || {
  echo "$0: --runs takes 1 to 999999, --loops 1 to 999" >&2
  exit 2
}

schema=org.example.vexora-compare
default_meminfo=$'MemTotal:        4000000 kB\nMemFree:         2000000 kB\nCached:           500000 kB\nSwapTotal:             0 kB\nSwapFree:              0 kB\n'

if ((!inner)); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "$0: run it as root (it installs packages and runs a command as nobody)" >&2
    exit 1
  fi
  "$root/scripts/deps.sh" git libglib2.0-bin dconf-gsettings-backend dconf-cli dbus
  if [[ ! -x $tool ]]; then
    "$root/scripts/build.sh" >&2
  fi
  [[ -x $tool ]] || { echo "$0: no vexora-settings at $tool" >&2; exit 1; }
  work=$(mktemp -d "${TMPDIR:-/tmp}/vexora-compare.XXXXXX")
  if [[ -z $linked_tool ]]; then
    # The tool linked to libvexorasettings.so.1, libjsoncpp and libstdc++,
    # installed so that it finds the library beside it ($ORIGIN/../lib).
    (cd "$root" && cmake --preset default -B build/linked -DVEXORA_SELF_CONTAINED_TOOL=OFF \
      -DVEXORA_BUILD_TESTS=OFF -DVEXORA_BUILD_BENCHMARKS=OFF &&
      cmake --build build/linked -j "$(nproc)" --target vexora-settings &&
      cmake --install build/linked --prefix "$work/linked" --component Runtime &&
      cmake --install build/linked --prefix "$work/linked" --component Tool) >"$work/linked.log" 2>&1 ||
      { cat "$work/linked.log" >&2; echo "$0: the linked tool does not build" >&2; rm -rf "$work"; exit 1; }
    linked_tool=$work/linked/bin/vexora-settings
  fi
  ldd "$linked_tool" | grep -q 'libvexorasettings\.so\.1 => /' ||
    { echo "$0: $linked_tool does not load libvexorasettings.so.1" >&2; rm -rf "$work"; exit 1; }
  # shellcheck disable=SC2317 # called by the trap
  cleanup() {
    # dconf-service was started for this run by its bus; it ends with the
    # bus, but make sure, by its own process id.
    local pid
    if [[ -f $work/dconf.pid ]]; then
      pid=$(<"$work/dconf.pid")
      if [[ $pid =~ ^[0-9]+$ ]] && grep -qs dconf-service "/proc/$pid/cmdline"; then
        kill "$pid" 2>/dev/null || true
      fi
    fi
    rm -rf "$work"
  }
  trap cleanup EXIT
  # nobody must reach the schema, its own runtime folder and the file it is
  # refused; everything else in here stays root's.
  chmod 0711 "$work"
  mkdir -m 0700 "$work/home" "$work/run"
  mkdir -m 0755 "$work/schemas"
  # The bus and the dconf-service it starts take these from the environment.
  export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
  export GSETTINGS_SCHEMA_DIR=$work/schemas GSETTINGS_BACKEND=dconf
  export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null TMPDIR=$work LC_ALL=C.UTF-8
  unset GIT_EDITOR VISUAL EDITOR DBUS_SESSION_BUS_ADDRESS
  status=0
  # dbus-daemon's notes (activation, the fd limit) are not the report's.
  dbus-run-session -- bash "$0" --inner "$work" --runs "$runs" --loops "$loops" --tool "$tool" \
    --linked-tool "$linked_tool" \
    2> >(grep -v '^dbus-daemon\[' >&2) || status=$?
  exit "$status"
fi

# ---------------------------------------------------------------- helpers

say() { printf '%s\n' "$*" >&2; }

# One line of a message for a table cell: the run's folder left out, no
# pipes or backquotes that would end the cell or a code span.
cell_text() {
  local s=$1
  s=${s//"$work/"/}
  s=${s//'|'/'\|'}
  s=${s//'`'/"'"}
  printf '%s' "$s"
}

# Runs a command with standard input from /dev/null; sets rc, out (its
# output, one line) and err (the first line of its standard error).
run() {
  rc=0
  "$@" </dev/null >"$work/out" 2>"$work/err" || rc=$?
  out=$(head -c 2000 "$work/out" | tr '\n' ' ' | sed 's/ *$//')
  err=$(head -n 1 "$work/err" | head -c 300)
}
hint_said() { grep -qi 'did you mean' "$work/err"; }

as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }

# Sums up a strace -f -y log: the writes that end in a rename, the fsyncs
# and the renames, in order, with FILE for the settings file, DIR for its
# folder and TMP for another file.
trace_summary() {
  local log=$1 file=$2
  awk -v file="$file" -v dir="$(dirname "$file")" '
    function name(p) {
      # A call relative to a descriptor of the folder names the bare name.
      if (p !~ /^\//) p = dir "/" p
      if (p == file) return "FILE"
      if (p == dir) return "DIR"
      if (p == file ".lock") return "FILE.lock"
      if (p == file ".tmp") return "FILE.tmp"
      if (p == file ".prev") return "FILE.prev"
      return "TMP"
    }
    function quoted(s, k,   i, n, parts) {
      n = split(s, parts, "\"")
      return parts[2 * k]
    }
    / (openat)\(/ && /O_CREAT/ && !/O_DIRECTORY/ && !/= -1/ {
      p = quoted($0, 1)
      ev[++n] = "create"; arg[n] = p; next
    }
    / (fsync|fdatasync)\(/ {
      call = $0; sub(/^[0-9]+ +/, "", call); sub(/\(.*/, "", call)
      p = $0; sub(/^[^<]*</, "", p); sub(/>.*/, "", p)
      ev[++n] = call; arg[n] = p; res[n] = $NF; next
    }
    / (link|linkat)\(/ && !/= -1/ {
      ev[++n] = "link"; arg[n] = quoted($0, 1); to_of[n] = quoted($0, 2); next
    }
    / (rename|renameat|renameat2)\(/ {
      call = $0; sub(/^[0-9]+ +/, "", call); sub(/\(.*/, "", call)
      from = quoted($0, 1); to = quoted($0, 2)
      r = $0; sub(/.*\) = /, "", r)
      ev[++n] = call; arg[n] = from; to_of[n] = to; res[n] = r
      if (r == "0") renamed[from] = 1
      next
    }
    END {
      out = ""; synced_before = 0; dir_after = 0
      for (i = 1; i <= n; i++) {
        if (ev[i] == "create") {
          if (!(arg[i] in renamed)) continue
          s = "create " name(arg[i])
        } else if (ev[i] == "link") {
          s = "link(" name(arg[i]) " → " name(to_of[i]) ")"
        } else if (ev[i] ~ /^rename/) {
          s = ev[i] "(" name(arg[i]) " → " name(to_of[i]) ")"
          if (res[i] != "0") { e = res[i]; sub(/^-1 /, "", e); sub(/ .*/, "", e); s = s " fails " e }
          if (res[i] == "0" && to_of[i] == file) {
            moved = 1
            for (j = 1; j < i; j++) if (ev[j] ~ /sync$/ && arg[j] == arg[i] && res[j] == "0") synced_before = 1
          }
        } else {
          s = ev[i] "(" name(arg[i]) ")"
          if (moved && arg[i] == dir) dir_after = 1
        }
        out = out (out == "" ? "" : ", ") s
      }
      if (!moved) verdict = "no rename onto the file"
      else if (synced_before) verdict = dir_after ? "yes, and the folder synced" : "yes, but the folder not synced"
      else verdict = "no fsync before the rename"
      printf "%s: %s", verdict, (out == "" ? "no such call" : out)
    }' "$log"
}

# Lost updates and failures of the two-writer test, from the writers' logs
# (name and exit status a line) and the names the file holds at the end.
count_writers() {
  awk 'FILENAME == ARGV[1] { present[$1] = 1; next }
       $2 != 0 { failed++; next }
       !($1 in present) { lost++ }
       END { printf "lost %d, failed %d", lost, failed }' "$1" "$2" "$3"
}

# ---------------------------------------------------------------- set-up

f=$work/settings          # vexora-settings
c=$work/config            # git config
j=$work/settings.json     # jq
p=$work/floor             # the write floor
meminfo=$work/meminfo     # fixed memory figures: the defaults are true
printf '%s' "$default_meminfo" >"$meminfo"
fresh_json() { printf '{\n    "enable_keyword_filter" : true\n}\n' >"$1"; }
fresh_ini() { printf '[vexora]\n\tenable-keyword-filter = true\n' >"$1"; }
fresh_json "$f"
fresh_json "$j"
fresh_json "$p"
fresh_ini "$c"
vs() { "$tool" --meminfo "$meminfo" "$@"; }
jq_edit() { # jq_edit FILE FILTER [jq options]: the edit idiom
  local file=$1 filter=$2
  shift 2
  jq "$@" "$filter" "$file" >"$file.tmp" && mv "$file.tmp" "$file"
}

{
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<schemalist>\n'
  printf '  <schema id="%s" path="/org/example/vexora-compare/">\n' "$schema"
  printf '    <key name="enable-keyword-filter" type="b"><default>true</default></key>\n'
  printf '    <key name="enable-preload-indices" type="b"><default>true</default></key>\n'
  for ((i = 1; i <= loops; i++)); do
    printf '    <key name="a-%03d" type="b"><default>false</default></key>\n' "$i"
    printf '    <key name="b-%03d" type="b"><default>false</default></key>\n' "$i"
  done
  printf '  </schema>\n</schemalist>\n'
} >"$work/schemas/$schema.gschema.xml"
glib-compile-schemas --strict "$work/schemas"
chmod 0644 "$work/schemas/gschemas.compiled"
gs() { gsettings "$1" "$schema" "${@:2}"; }
dconf_db=$XDG_CONFIG_HOME/dconf/user

# The first write starts dconf-service on this bus; its id, for the trace
# and for the clean-up.
gs set enable-keyword-filter true
dconf_pid=$(dbus-send --session --dest=org.freedesktop.DBus --print-reply=literal \
  /org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID string:ca.desrt.dconf |
  awk '{ print $2 }')
[[ $dconf_pid =~ ^[0-9]+$ ]] || { say "no dconf-service on the session bus"; exit 1; }
printf '%s\n' "$dconf_pid" >"$work/dconf.pid"

declare -A cell
footnotes=()

# ---------------------------------------------------------------- 1. read

say "1. read one value"
run vs -f "$f" get enable_keyword_filter
cell[1,vs]="\`$out\`, exit $rc"
run git config -f "$c" vexora.enable-keyword-filter
cell[1,git]="\`$out\`, exit $rc"
run gs get enable-keyword-filter
cell[1,gs]="\`$out\`, exit $rc"
run jq .enable_keyword_filter "$j"
cell[1,jq]="\`$out\`, exit $rc"

# ---------------------------------------------------------------- 2. set

say "2. set a boolean"
run vs -f "$f" set enable_keyword_filter false
r=$rc
run vs -f "$f" get enable_keyword_filter
cell[2,vs]="exit $r; reads back \`$out\`"
run git config -f "$c" vexora.enable-keyword-filter false
r=$rc
run git config -f "$c" vexora.enable-keyword-filter
cell[2,git]="exit $r; reads back \`$out\`"
run gs set enable-keyword-filter false
r=$rc
run gs get enable-keyword-filter
cell[2,gs]="exit $r; reads back \`$out\`"
run jq_edit "$j" '.enable_keyword_filter = false'
r=$rc
run jq .enable_keyword_filter "$j"
cell[2,jq]="exit $r; reads back \`$out\`"

# ---------------------------------------------------------------- 3. typo

# A refusal leaves the file as it was; an acceptance adds the misspelt name.
verdict_change() { # verdict_change BEFORE AFTER
  if cmp -s "$1" "$2"; then
    if ((rc != 0)); then printf 'refused (exit %d)' "$rc"; else printf 'exit 0, nothing changed'; fi
  elif ((rc == 0)); then
    printf 'accepted (exit 0), file changed'
  else
    printf 'exit %d, but the file changed' "$rc"
  fi
}
say "3. a typo in the key's name"
cp "$f" "$work/before"
run vs -f "$f" set enable_keywrod_filter false
v=$(verdict_change "$work/before" "$f")
hint_said && v+=', says "did you mean"' || v+=', no hint'
cell[3,vs]="$v: \"$(cell_text "$err")\""
cp "$c" "$work/before"
run git config -f "$c" vexora.enable-keywrod-filter false
v=$(verdict_change "$work/before" "$c")
if git config -f "$c" vexora.enable-keywrod-filter >/dev/null 2>&1; then v+=": adds \`vexora.enable-keywrod-filter\`"; fi
hint_said && v+=', says "did you mean"'
cell[3,git]=$v
cp "$dconf_db" "$work/before"
run gs set enable-keywrod-filter false
v=$(verdict_change "$work/before" "$dconf_db")
hint_said && v+=', says "did you mean"' || v+=', no hint'
cell[3,gs]="$v: \"$(cell_text "$err")\""
cp "$j" "$work/before"
run jq_edit "$j" '.enable_keywrod_filter = false'
v=$(verdict_change "$work/before" "$j")
if [[ $(jq 'has("enable_keywrod_filter")' "$j") == true ]]; then v+=": adds \`enable_keywrod_filter\`"; fi
cell[3,jq]=$v
# Put the files back for the next tasks.
vs -f "$f" unset enable_keywrod_filter >/dev/null 2>&1 || true
git config -f "$c" --unset vexora.enable-keywrod-filter >/dev/null 2>&1 || true
jq_edit "$j" 'del(.enable_keywrod_filter)'

# ---------------------------------------------------------------- 4. kind

say "4. a value of the wrong kind"
cp "$f" "$work/before"
run vs -f "$f" set enable_keyword_filter '"yes"'
cell[4,vs]="\`set enable_keyword_filter '\"yes\"'\`: $(verdict_change "$work/before" "$f"): \"$(cell_text "$err")\""
cp "$c" "$work/before"
run git config -f "$c" vexora.enable-keyword-filter yes
v="\`yes\`: $(verdict_change "$work/before" "$c")"
run git config --type=bool -f "$c" vexora.enable-keyword-filter
v+=", \`--type=bool\` reads it as \`$out\`"
cp "$c" "$work/before"
run git config -f "$c" vexora.enable-keyword-filter maybe
v+="; \`maybe\`: $(verdict_change "$work/before" "$c")"
run git config --type=bool -f "$c" vexora.enable-keyword-filter
v+=", reading it with \`--type=bool\`: exit $rc"
cp "$c" "$work/before"
run git config --type=bool -f "$c" vexora.enable-keyword-filter maybe2
v+="; \`--type=bool\` set of \`maybe2\`: $(verdict_change "$work/before" "$c")"
cell[4,git]=$v
git config -f "$c" vexora.enable-keyword-filter false
cp "$dconf_db" "$work/before"
run gs set enable-keyword-filter "'yes'"
v="\`\"'yes'\"\`: $(verdict_change "$work/before" "$dconf_db")"
run gs set enable-keyword-filter yes
v+="; \`yes\`: $(verdict_change "$work/before" "$dconf_db"): \"$(cell_text "$err")\""
cell[4,gs]=$v
cp "$j" "$work/before"
run jq_edit "$j" '.enable_keyword_filter = "yes"'
v=$(verdict_change "$work/before" "$j")
v+=": the file holds \`$(jq -c .enable_keyword_filter "$j")\`"
cell[4,jq]=$v
jq_edit "$j" '.enable_keyword_filter = false'

# ---------------------------------------------------------------- 5. broken

say "5. a file broken by hand"
# The editor records that it was started and puts a repaired text in place.
cat >"$work/editor" <<'EOF'
#!/bin/sh
printf '%s\n' "$1" >>"$EDIT_LOG"
cp "$EDIT_FIX" "$1"
EOF
chmod 0755 "$work/editor"
export EDIT_LOG=$work/edit.log
printf '{\n    "enable_keyword_filter" : false, // off for now\n}\n' >"$f"
printf '{\n    "enable_keyword_filter" : false\n}\n' >"$work/fixed.json"
run vs -f "$f" set enable_keyword_filter true
v="\`set\`: exit $rc"
grep -q 'the edit command opens' "$work/err" && v+=" with the hint to run \`edit\`"
: >"$EDIT_LOG"
EDIT_FIX=$work/fixed.json VISUAL=$work/editor run vs -f "$f" edit
opened=$(wc -l <"$EDIT_LOG")
r=$rc
run vs -f "$f" check
v+="; \`edit\`: editor started ${opened}×, exit $r; then \`check\`: exit $rc"
cell[5,vs]=$v
printf '[vexora\n\tenable-keyword-filter = false\n' >"$c"
printf '[vexora]\n\tenable-keyword-filter = false\n' >"$work/fixed.ini"
run git config -f "$c" vexora.enable-keyword-filter true
v="\`set\`: exit $rc, \"$(cell_text "$err")\""
: >"$EDIT_LOG"
EDIT_FIX=$work/fixed.ini VISUAL=$work/editor run git config -f "$c" -e
opened=$(wc -l <"$EDIT_LOG")
r=$rc
run git config -f "$c" --list
v+="; \`-e\`: editor started ${opened}×, exit $r; then \`--list\`: exit $rc"
cell[5,git]=$v
if gsettings help 2>&1 | grep -qw edit; then gs_edit="has an edit command"; else gs_edit="no edit command in \`gsettings help\`"; fi
cell[5,gs]="n/a¹ ($gs_edit)"
footnotes+=("¹ gsettings keeps no text file to break: dconf's database is binary (GVDB) and written only by dconf-service.")
printf '{\n    "enable_keyword_filter" : false, // off for now\n}\n' >"$j"
cp "$j" "$work/before"
rm -f "$j.tmp"
run jq_edit "$j" '.enable_keyword_filter = true'
v="no edit command; the idiom: exit $rc"
cmp -s "$work/before" "$j" && v+=", file as it was"
[[ -e $j.tmp ]] && v+=", leaves a $(stat -c %s "$j.tmp")-byte \`f.tmp\`"
v+=": \"$(cell_text "$err")\""
cell[5,jq]=$v
rm -f "$j.tmp"
fresh_json "$f"
fresh_json "$j"
fresh_ini "$c"

# ---------------------------------------------------------------- 6. two writers

say "6. two writers at once, $loops changes each"
# writer KIND PREFIX LOG: LOOPS changes, each adding its own member, and
# the exit status of each.
writer() {
  local kind=$1 prefix=$2 log=$3 i name status
  : >"$log"
  for ((i = 1; i <= loops; i++)); do
    status=0
    case $kind in
      vs)
        name=$(printf '%s_%03d' "$prefix" "$i")
        vs -f "$f" set "$name" true >/dev/null 2>&1 || status=$?
        ;;
      git)
        name=$(printf 'vexora.%s-%03d' "$prefix" "$i")
        git config -f "$c" "$name" true >/dev/null 2>&1 || status=$?
        ;;
      gs)
        name=$(printf '%s-%03d' "$prefix" "$i")
        gs set "$name" true >/dev/null 2>&1 || status=$?
        ;;
      jq)
        # The idiom as typed: both writers use f.tmp.
        name=$(printf '%s_%03d' "$prefix" "$i")
        { jq --arg k "$name" '.[$k] = true' "$j" >"$j.tmp" && mv "$j.tmp" "$j"; } \
          >/dev/null 2>&1 || status=$?
        ;;
      jq-own)
        # Each writer a temporary name of its own.
        name=$(printf '%s_%03d' "$prefix" "$i")
        { jq --arg k "$name" '.[$k] = true' "$j" >"$j.tmp-$prefix" && mv "$j.tmp-$prefix" "$j"; } \
          >/dev/null 2>&1 || status=$?
        ;;
    esac
    printf '%s %d\n' "$name" "$status" >>"$log"
  done
}
for kind in vs git gs jq jq-own; do
  fresh_json "$j"
  writer "$kind" a "$work/w.$kind.a" &
  pa=$!
  writer "$kind" b "$work/w.$kind.b" &
  pb=$!
  wait "$pa" "$pb"
  case $kind in
    vs) jq -r 'keys[]' "$f" >"$work/present" 2>/dev/null || : >"$work/present" ;;
    git) git config -f "$c" --get-regexp '^vexora\.[ab]-' | awk '$2 == "true" { print $1 }' >"$work/present" || : >"$work/present" ;;
    gs) gsettings list-recursively "$schema" | awk '$3 == "true" { print $2 }' >"$work/present" ;;
    jq*) jq -r 'keys[]' "$j" >"$work/present" 2>/dev/null || : >"$work/present" ;;
  esac
  cell[6,$kind]="$(count_writers "$work/present" "$work/w.$kind.a" "$work/w.$kind.b") of $((2 * loops)) changes"
  # jq takes an empty file for no input at all, with exit status 0, even
  # with -e; -s makes that an empty array.
  if [[ $kind == jq* ]]; then
    if [[ ! -s $j ]]; then
      cell[6,$kind]+=", the file left empty (0 bytes)"
    elif ! jq -e -s 'length == 1 and (.[0] | type == "object")' "$j" >/dev/null 2>&1; then
      cell[6,$kind]+=", the file left no JSON object"
    fi
  fi
done
cell[6,jq]+="; each writer its own \`f.tmp\`: ${cell[6,jq-own]}"
footnotes+=("Two writers: two loops started together, each making $loops changes that each add a member of its own (\`a_001\`…, \`b_001\`…); lost = a change whose command exited 0 but whose member is not in the file at the end, failed = a command that exited non-zero. The jq writers first share the idiom's \`f.tmp\`, then each uses a name of its own.")
fresh_json "$f"
fresh_json "$j"
fresh_ini "$c"

# ---------------------------------------------------------------- 7. crash-safe

say "7. how a write replaces the file"
calls=trace=fsync,fdatasync,link,linkat,rename,renameat,renameat2,openat
strace -f -y -qq -e "$calls" -o "$work/t.vs" "$tool" --meminfo "$meminfo" -f "$f" set enable_keyword_filter false
cell[7,vs]=$(trace_summary "$work/t.vs" "$f")
strace -f -y -qq -e "$calls" -o "$work/t.git" git config -f "$c" vexora.enable-keyword-filter false
cell[7,git]=$(trace_summary "$work/t.git" "$c")
# shellcheck disable=SC2016 # the file is the inner shell's $1
strace -f -y -qq -e "$calls" -o "$work/t.jq" \
  bash -c 'jq ".enable_keyword_filter = false" "$1" >"$1.tmp" && mv "$1.tmp" "$1"' _ "$j"
cell[7,jq]=$(trace_summary "$work/t.jq" "$j")
# gsettings only asks dconf-service over the bus; the service writes. It
# writes nothing for a value the database already holds.
gs set enable-keyword-filter true
strace -f -y -qq -e "$calls" -o "$work/t.dconf" -p "$dconf_pid" 2>"$work/t.dconf.err" &
strace_pid=$!
sleep 1
strace -f -y -qq -e "$calls" -o "$work/t.gs" gsettings set "$schema" enable-keyword-filter false
for ((i = 0; i < 50; i++)); do
  grep -q 'rename' "$work/t.dconf" 2>/dev/null && break
  sleep 0.1
done
kill "$strace_pid" 2>/dev/null || true
wait "$strace_pid" 2>/dev/null || true
gs_own=$(trace_summary "$work/t.gs" "$dconf_db")
cell[7,gs]="gsettings itself: ${gs_own#*: }; dconf-service: $(trace_summary "$work/t.dconf" "$dconf_db")"
footnotes+=("Writes traced with \`strace -f -y -e $calls\`: FILE is the file, DIR its folder, FILE.prev the copy of the replaced file that vexora-settings keeps, TMP another file; \"link\" is a hard link; \"create\" is an \`openat\` with \`O_CREAT\` of a file later renamed. gsettings' own process writes no file; the write is dconf-service's, traced by attaching to it. \`mv\` first tries \`renameat2\` with \`RENAME_NOREPLACE\`.")

# ---------------------------------------------------------------- 8. no search permission

say "8. a user who cannot search the folder"
mkdir -m 0700 "$work/private"
printf '{\n    "enable_keyword_filter" : false\n}\n' >"$work/private/settings"
printf '[vexora]\n\tenable-keyword-filter = false\n' >"$work/private/config"
mkdir -p "$work/private/config-home/dconf"
gs set enable-keyword-filter false
cp "$dconf_db" "$work/private/config-home/dconf/user"
chmod -R go+rX "$work/private"
chmod 0700 "$work/private"
mkdir -m 0700 "$work/nobody-run"
chown nobody:nogroup "$work/nobody-run"
as_nobody test -x "$tool" || { say "nobody cannot run $tool; pass --tool with a path nobody can reach"; exit 1; }
as_nobody test -r "$work/schemas/gschemas.compiled" || { say "nobody cannot read the schema"; exit 1; }
# The file holds false; the default is true.
seen() { # what the reader got, against the file's false and the default true
  local v="exit $rc, prints ${out:+\`$out\`}${out:-nothing}"
  [[ $out == true && $rc -eq 0 ]] && v="silent: prints the default \`true\`, exit 0"
  [[ -n $err ]] && v+=": \"$(cell_text "$err")\""
  printf '%s' "$v"
}
run as_nobody "$tool" --meminfo "$meminfo" -f "$work/private/settings" get enable_keyword_filter
cell[8,vs]=$(seen)
run as_nobody git config -f "$work/private/config" vexora.enable-keyword-filter
cell[8,git]=$(seen)
run as_nobody env -u DBUS_SESSION_BUS_ADDRESS XDG_CONFIG_HOME="$work/private/config-home" \
  XDG_RUNTIME_DIR="$work/nobody-run" gsettings get "$schema" enable-keyword-filter
cell[8,gs]=$(seen)
run as_nobody jq .enable_keyword_filter "$work/private/settings"
cell[8,jq]=$(seen)
footnotes+=("No search permission: the file (holding \`false\`; the default is \`true\`) in a root-owned 0700 folder, read as \`setpriv --reuid=nobody --regid=nogroup --clear-groups\`; for gsettings the folder is \`XDG_CONFIG_HOME\`, holding the dconf database.")

# ---------------------------------------------------------------- 9. unset key

say "9. an unset key"
run vs -f "$f" get enable_preload_indices
v="\`$out\`, exit $rc"
run vs -f "$f" show --origin
origin=$(jq -r '.enable_preload_indices.origin' "$work/out" 2>/dev/null || echo "?")
cell[9,vs]="$v; \`show --origin\`: \"origin\": \"$origin\""
run git config -f "$c" vexora.enable-preload-indices
cell[9,git]="prints ${out:+\`$out\`}${out:-nothing}, exit $rc"
run gs get enable-preload-indices
v="\`$out\`, exit $rc"
run dconf read /org/example/vexora-compare/enable-preload-indices
cell[9,gs]="$v, no origin; \`dconf read\` prints ${out:+\`$out\`}${out:-nothing}, exit $rc"
run jq .enable_preload_indices "$j"
v="\`$out\`, exit $rc"
run jq -e .enable_preload_indices "$j"
cell[9,jq]="$v (\`jq -e\`: exit $rc)"

# ---------------------------------------------------------------- 10. time

say "10. time per read and per write, $runs runs each"
fresh_json "$f"
fresh_json "$j"
fresh_ini "$c"
gs set enable-keyword-filter true
# The commands as an administrator's shell runs them (the tool on
# /proc/meminfo). Each write changes the value: its preparation, not
# timed, sets the value back first.
floor_text() { printf '{\n    "enable_keyword_filter" : %s\n}\n' "$1"; }
prep_none() { :; }
read_vs() { "$tool" -f "$f" get enable_keyword_filter; }
read_vsl() { "$linked_tool" -f "$f" get enable_keyword_filter; }
read_git() { git config -f "$c" vexora.enable-keyword-filter; }
read_gs() { gsettings get "$schema" enable-keyword-filter; }
read_jq() { jq .enable_keyword_filter "$j"; }
read_floor() { cat "$f"; }
prep_write_vs() { "$tool" -f "$f" set enable_keyword_filter true; }
write_vs() { "$tool" -f "$f" set enable_keyword_filter false; }
prep_write_vsl() { "$linked_tool" -f "$f" set enable_keyword_filter true; }
write_vsl() { "$linked_tool" -f "$f" set enable_keyword_filter false; }
prep_write_git() { git config -f "$c" vexora.enable-keyword-filter true; }
write_git() { git config -f "$c" vexora.enable-keyword-filter false; }
prep_write_gs() { gsettings set "$schema" enable-keyword-filter true; }
write_gs() { gsettings set "$schema" enable-keyword-filter false; }
prep_write_jq() { jq '.enable_keyword_filter = true' "$j" >"$j.tmp" && mv "$j.tmp" "$j"; }
write_jq() { jq '.enable_keyword_filter = false' "$j" >"$j.tmp" && mv "$j.tmp" "$j"; }
prep_write_floor() { floor_text true >"$p.tmp" && mv "$p.tmp" "$p"; }
write_floor() { floor_text false >"$p.tmp" && mv "$p.tmp" "$p"; }
timed=(read_vs read_vsl read_git read_gs read_jq read_floor write_vs write_vsl write_git write_gs write_jq write_floor)
# Round robin: round r of every command before round r + 1 of any, so that
# load which comes and goes on a shared machine falls on all of them alike;
# 5 rounds first, not counted. The clock is bash's own (EPOCHREALTIME, in
# microseconds), so no process of the timing's own runs inside the interval.
for name in "${timed[@]}"; do : >"$work/time.$name"; done
for ((r = -5; r < runs; r++)); do
  for name in "${timed[@]}"; do
    prep=prep_none
    [[ $name == write_* ]] && prep=prep_$name
    "$prep" </dev/null >/dev/null 2>&1 || { say "$prep failed"; exit 1; }
    t0=${EPOCHREALTIME/[.,]/}
    status=0
    "$name" </dev/null >/dev/null 2>"$work/time.err" || status=$?
    t1=${EPOCHREALTIME/[.,]/}
    ((status == 0)) || { say "$name failed with exit status $status: $(head -n 1 "$work/time.err")"; exit 1; }
    ((r < 0)) || printf '%d\n' "$((t1 - t0))" >>"$work/time.$name"
  done
done
# The writes did what they say: each file holds false.
[[ $(jq -c . "$p") == '{"enable_keyword_filter":false}' && $(jq -c . "$j") == '{"enable_keyword_filter":false}' &&
  $(vs -f "$f" get enable_keyword_filter) == false && $(git config -f "$c" vexora.enable-keyword-filter) == false &&
  $(gs get enable-keyword-filter) == false ]] || { say "a timed write did not leave false"; exit 1; }
median_ms() {
  sort -n "$1" | awk '{ v[NR] = $1 } END { printf "%.3f", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) / 1000 }'
}
times() { # times MEDIAN FLOOR
  awk -v m="$1" -v f="$2" 'BEGIN { printf "%.2f ms (%.2f× the floor)", m, m / f }'
}
floor_read=$(median_ms "$work/time.read_floor")
floor_write=$(median_ms "$work/time.write_floor")
for kind in vs git gs jq; do
  cell[10r,$kind]=$(times "$(median_ms "$work/time.read_$kind")" "$floor_read")
  cell[10w,$kind]=$(times "$(median_ms "$work/time.write_$kind")" "$floor_write")
done
# Both builds of the tool side by side, from the same rounds.
if [[ $(ldd "$tool" 2>&1) == *libvexorasettings.so.1* ]]; then tool_kind="linked to the shared libraries"; else tool_kind=self-contained; fi
cell[10r,vs]="$tool_kind: ${cell[10r,vs]}; linked to the shared libraries (as the Debian package): $(times "$(median_ms "$work/time.read_vsl")" "$floor_read")"
cell[10w,vs]="$tool_kind: ${cell[10w,vs]}; linked to the shared libraries (as the Debian package): $(times "$(median_ms "$work/time.write_vsl")" "$floor_write")"
footnotes+=("Times: the median wall time of $runs runs each, taken in $runs rounds that run every command once in turn (after 5 rounds not counted), with bash's clock around the command as the shell runs it, its fork and exec included. The floors: \`cat FILE >/dev/null\` $(printf '%.2f' "$floor_read") ms a read, \`printf ... > tmp && mv tmp FILE\` $(printf '%.2f' "$floor_write") ms a write. Each timed write changes the value (a step before it, not timed, sets it back). vexora-settings and dconf-service fsync the file and its folder; git and the jq idiom do not (row 7). A gsettings time is that of the gsettings process; the file is dconf-service's to write (row 7).")

# ---------------------------------------------------------------- the table

fs_type=$(df --output=fstype "$work" | tail -n 1)
# shellcheck disable=SC2016 # backquotes of Markdown
printf 'Measured with `scripts/compare-admin-tools.sh` (as root) on %s: nproc %s, kernel %s, load average %s at the end, the files on %s; %s, %s, gsettings %s (GLib), %s.\n\n' \
  "$(date -u '+%Y-%m-%d %H:%M UTC')" "$(nproc)" "$(uname -r)" "$(cut -d ' ' -f 1-3 /proc/loadavg)" "$fs_type" \
  "$("$tool" --version | head -n 1)" "$(git --version)" "$(gsettings --version)" "$(jq --version)"
printf '| task | vexora-settings | git config -f FILE | gsettings (dconf) | jq edit idiom |\n'
printf '|---|---|---|---|---|\n'
row() {
  local key=$1 label=$2
  printf '| %s | %s | %s | %s | %s |\n' "$label" "${cell[$key,vs]}" "${cell[$key,git]}" "${cell[$key,gs]}" "${cell[$key,jq]}"
}
row 1 "1. read one value"
row 2 "2. set a boolean to false"
row 3 "3. typo in the key's name (\`enable_keywrod_filter\`)"
row 4 "4. \"yes\" for a boolean setting"
row 5 "5. file broken by hand (a comment, a trailing comma; git: \`[vexora\` unclosed)"
row 6 "6. two writers at once"
row 7 "7. how a write replaces the file"
row 8 "8. \`get\` by a user who cannot search the folder"
row 9 "9. an unset key"
row 10r "10. time per read"
row 10w "10. time per write"
echo
for note in "${footnotes[@]}"; do
  printf '%s\n\n' "$note"
done
