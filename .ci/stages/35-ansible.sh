#!/usr/bin/env bash
# The Ansible collection vexora.settings (ansible/collections/.../vexora/
# settings): first the gates it is published through (tests/ansible/
# sanity.sh), then its modules run by ansible-playbook against this tree's
# vexora-settings, on settings files in a folder of this run: the example
# playbook ansible/site.yml on an inventory of three local hosts
# (tests/ansible/inventory.yml) in check mode, then twice for real, where
# the second run changes nothing and notifies no handler, in diff mode
# (the file's bytes) and with a host whose file does not load;
# tests/ansible/returns.yml for the return values, the values passed byte
# for byte and the module as a plain library file; features.yml for
# secrets, rights, idempotent appends, merged, restored, normalize, check
# mode without the tool and the diff's bytes; unprivileged.yml for reading
# as nobody; failures.yml for the failures, their messages and reasons.
# Every check reads what the run left: the files' bytes and the recap's
# counts. ansible-doc must render the documentation, ansible-lint pass the
# example playbook, and docs/tool.md show that playbook as it is and name
# the module's parameters and return values.
#
# Installs ansible-core, ansible-lint and the sanity checkers when missing
# (tests/ansible/sanity.sh runs them on the collection), and builds the
# tool's target (nothing to do after the earlier stages' build), so that
# it also runs on its own on a fresh clone.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
collections=$root/ansible/collections
modules=$collections/ansible_collections/vexora/settings/plugins/modules
tests=$root/tests/ansible

fail() {
  echo "35-ansible: $*" >&2
  exit 1
}

# The sanity checkers: validate-modules (in ansible-core's ansible_test)
# needs voluptuous; pep8, pylint and yamllint are Debian's.
scripts/deps.sh ansible-core ansible-lint python3-voluptuous pycodestyle pylint yamllint
cmake --preset default >/dev/null
cmake --build --preset default --target vexora-settings >/dev/null
tool=$root/build/default/tools/vexora-settings

work=$(mktemp -d)
holder=""
cleanup() {
  if [[ -n $holder ]]; then
    kill "$holder" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The module finds the tool on the PATH, as it would on a managed host.
mkdir "$work/bin" "$work/empty"
ln -s "$tool" "$work/bin/vexora-settings"
export PATH=$work/bin:$PATH
# Nothing of this machine's or user's Ansible configuration takes part.
unset ANSIBLE_LIBRARY ANSIBLE_INVENTORY
: >"$work/ansible.cfg"
export ANSIBLE_CONFIG=$work/ansible.cfg ANSIBLE_HOME=$work/ansible-home ANSIBLE_LOCAL_TEMP=$work/ansible-tmp
export ANSIBLE_COLLECTIONS_PATH=$collections ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0
export ANSIBLE_STDOUT_CALLBACK=default
# Compiled Python (py_compile, ansible-lint's import of the module) goes
# to the run's folder, not into the source tree.
export PYTHONPYCACHEPREFIX=$work/pycache
# Long lines unbroken, for the checks that look for a whole message.
export COLUMNS=1000

# play LOG ARGS...: ansible-playbook ARGS with the run's folder as the
# variable work, its output in LOG; returns its status.
play() {
  local log=$1
  shift
  ansible-playbook -e "work=$work" "$@" >"$log" 2>&1
}

# recap LOG HOST "ok=N changed=N ...": the PLAY RECAP line of HOST holds
# each count given.
recap() {
  local log=$1 host=$2 count line
  line=$(sed -n '/^PLAY RECAP/,$p' "$log" | grep -E "^$host +:" || true)
  [[ -n $line ]] || fail "no PLAY RECAP line for $host in $log:"$'\n'"$(cat "$log")"
  for count in $3; do
    [[ " $line " == *" $count "* ]] || fail "$host: $count expected, the recap says: $line"$'\n'"$(cat "$log")"
  done
}

# same_document FILE JSON: FILE holds the document JSON (member order and
# spacing aside).
same_document() {
  local got
  got=$(jq -S -c . "$1") || fail "$1 is not JSON"
  [[ $got == "$(jq -S -c . <<<"$2")" ]] || fail "$1 holds $got, not $2"
}

sha256() { echo "sha256:$(sha256sum "$1" | cut -d' ' -f1)"; }

# --- the module's documentation -----------------------------------------------
for python in python3 /usr/bin/python3; do
  "$python" -m py_compile "$modules/vexora_settings.py" || fail "$python cannot compile the module"
done
# The collection as ansible-galaxy builds and installs it, the module
# alone as a library folder.
(cd "$work" && ansible-galaxy collection build "$collections/ansible_collections/vexora/settings" &&
  ansible-galaxy collection install -p "$work/galaxy" vexora-settings-1.0.0.tar.gz) >"$work/galaxy.log" 2>&1 ||
  fail "ansible-galaxy cannot build and install the collection:"$'\n'"$(cat "$work/galaxy.log")"
for doc in "ansible-doc -M $modules vexora_settings" "ansible-doc vexora.settings.vexora_settings"; do
  text=$(ANSIBLE_COLLECTIONS_PATH=$work/galaxy $doc 2>&1) || fail "$doc failed:"$'\n'"$text"
  for word in OPTIONS EXAMPLES "RETURN VALUES" path pointer value members state wait expect force executable \
    hash before after patch; do
    grep -q -- "$word" <<<"$text" || fail "$doc does not show '$word'"
  done
done
# The gates a collection is published through (tests/ansible/sanity.sh).
"$tests/sanity.sh" "$collections/ansible_collections/vexora/settings" "$work" ||
  fail "the collection fails the sanity checks (above)"
ansible-lint --offline --strict --nocolor --profile production ansible/site.yml >"$work/lint.log" 2>&1 ||
  fail "ansible-lint on ansible/site.yml:"$'\n'"$(cat "$work/lint.log")"
# ansible-doc says how the service picks up a change.
for word in "ReloadIfChanged" "restart the service"; do
  grep -q "$word" <<<"$(ansible-doc -M "$modules" vexora_settings 2>&1 | tr -s ' \n' ' ')" ||
    fail "ansible-doc vexora_settings does not say '$word'"
done
# docs/tool.md's tables name exactly the module's parameters and return values.
doc_names() {
  awk -v heading="$1" '$0 == heading { found = 1; next } found && /^#/ { exit }
    found && /^\| `/ { print }' docs/tool.md | sed 's/^| //; s/ |.*//' | tr -d '`' | tr ',' '\n' | sed 's/^ *//' | sort -u
}
module_names() {
  /usr/bin/python3 -c '
import re, sys, yaml
text = open(sys.argv[1]).read()
block = yaml.safe_load(re.search(sys.argv[2] + r" = r\"\"\"(.*?)\"\"\"", text, re.S).group(1))
names = set(block["options"] if sys.argv[2] == "DOCUMENTATION" else block)
if sys.argv[2] == "RETURN":
    names.add("changed")
print("\n".join(sorted(names)))' "$modules/vexora_settings.py" "$1"
}
[[ $(doc_names "### Parameters") == "$(module_names DOCUMENTATION)" ]] ||
  fail "docs/tool.md's parameters are not the module's:"$'\n'"$(diff <(doc_names "### Parameters") <(module_names DOCUMENTATION))"
[[ $(doc_names "### Return values") == "$(module_names RETURN)" ]] ||
  fail "docs/tool.md's return values are not the module's:"$'\n'"$(diff <(doc_names "### Return values") <(module_names RETURN))"
# docs/tool.md shows the playbook after the line that names it.
shown=$(awk '/^<!-- ansible\/site.yml -->$/ { found = 1; next }
  found && /^```/ { if (inside) exit; inside = 1; next } inside { print }' docs/tool.md)
[[ $shown == "$(cat ansible/site.yml)" ]] ||
  fail "docs/tool.md does not show ansible/site.yml as it is:"$'\n'"$(diff <(echo "$shown") ansible/site.yml)"

# --- three hosts, each with a file of its own ----------------------------------
# host, its file at the start ("" for none), the file after site.yml, the
# tasks that change it
hosts=(alpha beta gamma)
declare -A start=(
  [alpha]='{"enable_keyword_filter": true, "enable_preload_indices": false, "greeting": "hello",
            "limits": {"depth": 2, "stale": 1}, "custom": [1, 2]}'
  [beta]='{"enable_keyword_filter": true, "limits": {"depth": 4, "paths": ["/volume1", "/volume2"]}}'
  [gamma]=''
)
declare -A final=(
  [alpha]='{"enable_keyword_filter": false, "limits": {"depth": 4, "paths": ["/volume1", "/volume2"]},
            "custom": [1, 2]}'
  [beta]='{"enable_keyword_filter": false, "limits": {"depth": 4, "paths": ["/volume1", "/volume2"]}}'
  [gamma]='{"enable_keyword_filter": false, "limits": {"depth": 4, "paths": ["/volume1", "/volume2"]}}'
)

# Puts every host's file back as it is at the start, and keeps a copy.
fresh_hosts() {
  local host
  for host in "${hosts[@]}"; do
    rm -rf "${work:?}/$host" "$work/$host.start"
    mkdir "$work/$host"
    if [[ -n ${start[$host]} ]]; then
      printf '%s\n' "${start[$host]}" >"$work/$host/settings"
      cp -p "$work/$host/settings" "$work/$host.start"
    fi
  done
}

# A check-mode run first, on the files as they are at the start: it
# predicts each host's changes and touches nothing, not even by a lock file.
fresh_hosts
play "$work/check.log" -i "$tests/inventory.yml" --check ansible/site.yml || fail "the check-mode run failed:"$'\n'"$(cat "$work/check.log")"
for host in "${hosts[@]}"; do
  recap "$work/check.log" "$host" "ok=1 changed=1 failed=0"
  if [[ -n ${start[$host]} ]]; then
    cmp -s "$work/$host/settings" "$work/$host.start" || fail "check mode changed $host's file"
  fi
  [[ $(ls -A "$work/$host") == "$([[ -n ${start[$host]} ]] && echo settings)" ]] ||
    fail "check mode left in $host's folder: $(ls -A "$work/$host")"
done

# The real run, then the same run again, which finds nothing to change and
# rewrites no file.
play "$work/first.log" -i "$tests/inventory.yml" ansible/site.yml || fail "the first run failed:"$'\n'"$(cat "$work/first.log")"
declare -A inode
for host in "${hosts[@]}"; do
  recap "$work/first.log" "$host" "ok=1 changed=1 failed=0"
  grep -q "^RUNNING HANDLER \[Restart the Vexora service\]" "$work/first.log" || fail "no change notified the handler"
  same_document "$work/$host/settings" "${final[$host]}"
  cp -p "$work/$host/settings" "$work/$host.first"
  inode[$host]=$(stat -c %i "$work/$host/settings")
done
play "$work/second.log" -i "$tests/inventory.yml" ansible/site.yml || fail "the second run failed:"$'\n'"$(cat "$work/second.log")"
for host in "${hosts[@]}"; do
  recap "$work/second.log" "$host" "ok=1 changed=0 failed=0"
  if ! cmp -s "$work/$host/settings" "$work/$host.first" || [[ $(stat -c %i "$work/$host/settings") != "${inode[$host]}" ]]; then
    fail "the second run rewrote $host's file"
  fi
done
! grep -q "^RUNNING HANDLER" "$work/second.log" || fail "the second run, which changed nothing, notified the handler"

# Diff mode: each change shows the file's bytes before and after (not the
# document rendered anew), under headers with the file's path and hash; in
# check mode the after is the prediction.
fresh_hosts
play "$work/diff.log" -i "$tests/inventory.yml" --diff --limit alpha ansible/site.yml ||
  fail "the diff-mode run failed:"$'\n'"$(cat "$work/diff.log")"
for line in "--- before: $work/alpha/settings ($(sha256 "$work/alpha.start"))" \
  "+++ after: $work/alpha/settings ($(sha256 "$work/alpha/settings"))" \
  "-$(sed -n 1p "$work/alpha.start")" "-$(sed -n 2p "$work/alpha.start")" "+$(sed -n 1p "$work/alpha/settings")"; do
  grep -qxF -- "$line" "$work/diff.log" || fail "the diff output lacks the line '$line':"$'\n'"$(cat "$work/diff.log")"
done
play "$work/check-diff.log" -i "$tests/inventory.yml" --check --diff --limit beta ansible/site.yml ||
  fail "the check-mode diff run failed:"$'\n'"$(cat "$work/check-diff.log")"
cp -p "$work/beta/settings" "$work/beta.checked"
play "$work/beta-real.log" -i "$tests/inventory.yml" --limit beta ansible/site.yml || fail "the run after the check-mode diff failed"
for line in "+++ after: $work/beta/settings (dry run)" "-$(sed -n 1p "$work/beta.start")" "+$(sed -n 1p "$work/beta/settings")"; do
  grep -qxF -- "$line" "$work/check-diff.log" || fail "the check-mode diff lacks the line '$line':"$'\n'"$(cat "$work/check-diff.log")"
done
cmp -s "$work/beta.checked" "$work/beta.start" || fail "the check-mode diff changed beta's file"

# A host whose file does not load fails with the tool's message; the others
# carry on.
fresh_hosts
printf '{"enable_keyword_filter": true,}\n' >"$work/gamma/settings"
cp "$work/gamma/settings" "$work/gamma.broken"
if play "$work/broken.log" -i "$tests/inventory.yml" ansible/site.yml; then
  fail "a file that does not load did not fail the play:"$'\n'"$(cat "$work/broken.log")"
fi
recap "$work/broken.log" gamma "ok=0 changed=0 failed=1"
recap "$work/broken.log" alpha "ok=1 changed=1 failed=0"
grep -qF "vexora-settings: cannot read settings file '$work/gamma/settings': not valid JSON" "$work/broken.log" ||
  fail "the failed host's message is not the tool's:"$'\n'"$(cat "$work/broken.log")"
cmp -s "$work/gamma/settings" "$work/gamma.broken" || fail "the failed host's file was changed"
same_document "$work/alpha/settings" "${final[alpha]}"

# --- return values, and the module as a plain library file -------------------
mkdir "$work/returns"
ANSIBLE_COLLECTIONS_PATH=$work/empty ANSIBLE_LIBRARY=$modules \
  play "$work/returns.log" -i localhost, -e "not_confirmed_tool=$tests/not-confirmed-tool.sh" "$tests/returns.yml" ||
  fail "tests/ansible/returns.yml failed:"$'\n'"$(cat "$work/returns.log")"
recap "$work/returns.log" localhost "ok=18 changed=8 failed=0"
grep -qF "[WARNING]: vexora-settings: the directory of the settings file was not synced" "$work/returns.log" ||
  fail "exit status 5 gave no warning:"$'\n'"$(cat "$work/returns.log")"

# --- what a fleet relies on ------------------------------------------------------
mkdir "$work/features"
ANSIBLE_JINJA2_NATIVE=1 play "$work/features.log" -i localhost, -e "tool=$tool recorder=$tests/argv-recorder.sh" \
  "$tests/features.yml" || fail "tests/ansible/features.yml failed:"$'\n'"$(cat "$work/features.log")"
grep -qF "[WARNING]: vexora-settings is not installed on this host" "$work/features.log" ||
  fail "check mode without the tool gave no warning:"$'\n'"$(cat "$work/features.log")"

# Reading as nobody, who may not take the lock, and the failures of one who
# may not write: files made by root.
if [[ $(id -u) -eq 0 ]]; then
  u=$work/unprivileged
  mkdir -p "$u/readable" "$u/broken" "$u/private" "$u/home" "$u/bin"
  # nobody may not reach this tree (a scratch copy in a private folder):
  # the playbook, the collection and the tool go where it may.
  cp "$tests/unprivileged.yml" "$u/"
  cp -r "$collections" "$u/collections"
  cp "$tool" "$u/bin/vexora-settings"
  chmod -R a+rX "$u/collections" "$u/bin" "$u/unprivileged.yml"
  printf '{"enable_keyword_filter": false, "enable_preload_indices": "yes", "limits": {"depth": 3}}\n' >"$u/readable/settings"
  printf '{"enable_keyword_filter": false,}\n' >"$u/broken/settings"
  printf '{"enable_keyword_filter": false}\n' >"$u/broken/settings.prev"
  printf '{}\n' >"$u/private/settings"
  chmod 0755 "$work" "$u" "$u/readable" "$u/broken"
  chmod 0700 "$u/private"
  chmod 0644 "$u"/*/settings*
  chown nobody "$u/home"
  HOME=$u/home ANSIBLE_HOME=$u/home/ansible ANSIBLE_LOCAL_TEMP=$u/home/tmp ANSIBLE_REMOTE_TEMP=$u/home/tmp \
    PYTHONPYCACHEPREFIX=$u/home/pycache ANSIBLE_COLLECTIONS_PATH=$u/collections PATH=$u/bin:$PATH \
    setpriv --reuid=nobody --regid=nogroup --clear-groups \
    ansible-playbook -e "work=$work" -i localhost, "$u/unprivileged.yml" >"$work/unprivileged.log" 2>&1 ||
    fail "tests/ansible/unprivileged.yml failed:"$'\n'"$(cat "$work/unprivileged.log")"
  [[ $(ls -A "$u/readable") == settings && $(ls -A "$u/broken") == "$(printf 'settings\nsettings.prev')" ]] ||
    fail "reading left files: $(ls -A "$u/readable" "$u/broken")"
  chmod 0700 "$work"
else
  echo "35-ansible: not root: the reading as another user is not tested" >&2
fi

# --- failures --------------------------------------------------------------------
mkdir "$work/failures" "$work/locked"
printf '{"greeting": "hello", "enable_keyword_filter": true}\n' >"$work/failures/settings"
# A link in a folder that anyone may write to (and not sticky): anyone
# could have planted it, so the tool refuses it.
mkdir "$work/failures/open"
chmod 0777 "$work/failures/open"
ln -s ../settings "$work/failures/open/link"
cp "$work/failures/settings" "$work/failures.start"
# Another writer holds the lock of the second file all through the run.
(
  exec 9>>"$work/locked/settings.lock"
  flock 9
  exec sleep 300
) &
holder=$!
for _ in $(seq 100); do
  flock -n "$work/locked/settings.lock" true || break
  sleep 0.05
done
! flock -n "$work/locked/settings.lock" true || fail "the lock holder did not take the lock"
play "$work/failures.log" -i localhost, -e "refusing_tool=$tests/refusing-tool.sh" "$tests/failures.yml" ||
  fail "tests/ansible/failures.yml failed:"$'\n'"$(cat "$work/failures.log")"
recap "$work/failures.log" localhost "ok=2 failed=0 ignored=1"
cmp -s "$work/failures/settings" "$work/failures.start" || fail "a failed task changed the file"
[[ ! -e $work/locked/settings ]] || fail "the task that waited for the lock wrote the file"

echo "ansible: the module converges three hosts, is idempotent, predicts, diffs and fails as the tool does"
