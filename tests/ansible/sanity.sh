#!/usr/bin/env bash
# The gates a collection is published through, run offline with Debian's
# packages: ansible-lint's production profile on the whole collection, and
# the sanity checks of ansible-test run directly (ansible-test itself wants
# to install its own requirements with pip): validate-modules, pep8
# (pycodestyle), pylint with ansible-test's plugins, yamllint with
# ansible-test's configuration (the YAML of the files and of the modules'
# documentation), ansible-doc and compile. The collection's
# tests/sanity/ignore-2.14.txt is honoured as ansible-test honours it: a
# listed error is not one, and a listed error that no check reports any
# more is one (the list must not outlive what it excuses).
#
# sanity.sh COLLECTION_DIR WORK_DIR: exit status 0 when every check passes,
# 1 with each check's findings on standard error otherwise.
set -euo pipefail
collection=$(cd "$1" && pwd)
work=$2
python=/usr/bin/python3
sanity=$($python -c 'import ansible_test, os; print(os.path.join(os.path.dirname(ansible_test.__file__), "_util/controller/sanity"))')
ignore=$collection/tests/sanity/ignore-2.14.txt
export PYTHONPYCACHEPREFIX=$work/sanity-pycache PYLINTHOME=$work/pylint-home
# The collection's own root, as ansible-test sees it: .../ansible_collections/NS/NAME.
collections_root=$(cd "$collection/../../.." && pwd)
export ANSIBLE_COLLECTIONS_PATH=$collections_root
failed=0

finding() {
  echo "sanity: $*" >&2
  failed=1
}

cd "$collection"
mapfile -t modules < <(find plugins/modules -name '*.py' ! -name '__init__.py' | sort)
mapfile -t python_files < <(find . -name '*.py' -not -path './tests/output/*' | sed 's|^\./||' | sort)
mapfile -t yaml_files < <(find . \( -name '*.yml' -o -name '*.yaml' \) -not -path './tests/output/*' | sed 's|^\./||' | sort)

# The ignore file's entries: "PATH CHECK:CODE" (a comment after "#").
declare -A ignored=() used=()
if [[ -f $ignore ]]; then
  while read -r path code _; do
    [[ -z $path || $path == \#* ]] && continue
    ignored["$path $code"]=1
  done <"$ignore"
fi

# validate-modules: its JSON findings, less those the ignore file lists.
if ! out=$($python "$sanity/validate-modules/validate.py" --format json --arg-spec \
  --collection ansible_collections/vexora/settings --collection-version \
  "$($python -c 'import yaml,sys; print(yaml.safe_load(open(sys.argv[1]))["version"])' galaxy.yml)" \
  "${modules[@]}" 2>"$work/validate-modules.err"); then
  # Exit status 3 means findings, which the JSON holds.
  [[ -s $work/validate-modules.err ]] && finding "validate-modules failed: $(cat "$work/validate-modules.err")"
fi
while IFS=$'\t' read -r path code msg; do
  [[ -z $path ]] && continue
  if [[ -n ${ignored["$path validate-modules:$code"]:-} ]]; then
    used["$path validate-modules:$code"]=1
  else
    finding "validate-modules: $path: $code: $msg"
  fi
done < <($python -c '
import json, sys
text = sys.stdin.read()
for path, report in (json.loads(text) if text.strip() else {}).items():
    for item in report["errors"]:
        print("%s\t%s\t%s" % (path, item["code"], item["msg"].replace("\n", " ")))
' <<<"${out:-}")

# pep8, as ansible-test runs pycodestyle.
pep8_ignore=$(paste -sd, "$sanity/pep8/current-ignore.txt")
$python -m pycodestyle --max-line-length 160 --config /dev/null --ignore "$pep8_ignore" "${python_files[@]}" \
  >"$work/pep8.log" 2>&1 || finding "pep8:"$'\n'"$(cat "$work/pep8.log")"

# pylint with the collection's configuration and ansible-test's plugins.
ANSIBLE_TEST_MODULES_PATH=$collection/plugins/modules/ ANSIBLE_TEST_MODULE_UTILS_PATH=$collection/plugins/module_utils/ \
  PYTHONPATH=$sanity/pylint/plugins:$collections_root $python -m pylint --jobs 1 --reports n \
  --max-line-length 160 --max-complexity 20 --rcfile "$sanity/pylint/config/collection.cfg" \
  --load-plugins deprecated,string_format,unwanted,pylint.extensions.mccabe \
  --collection-name vexora.settings --collection-version 1.0.0 \
  "${python_files[@]}" >"$work/pylint.log" 2>&1 || finding "pylint:"$'\n'"$(cat "$work/pylint.log")"

# yamllint with ansible-test's configuration: the YAML files and the YAML
# inside the modules (DOCUMENTATION, EXAMPLES, RETURN).
out=$(printf '%s\n' "${yaml_files[@]}" "${modules[@]}" | $python "$sanity/yamllint/yamllinter.py" 2>&1) ||
  finding "yamllint failed: $out"
messages=$($python -c '
import json, sys
text = sys.stdin.read()
for item in (json.loads(text)["messages"] if text.strip() else []):
    print("%s:%s:%s: %s: %s" % (item["path"], item["line"], item["column"], item["code"], item["message"]))
' <<<"$out")
[[ -z $messages ]] || finding "yamllint:"$'\n'"$messages"

# ansible-doc renders every module, from the collection.
for module in "${modules[@]}"; do
  name=$(basename "$module" .py)
  ansible-doc "vexora.settings.$name" >"$work/doc-$name.txt" 2>&1 ||
    finding "ansible-doc vexora.settings.$name:"$'\n'"$(cat "$work/doc-$name.txt")"
  ! grep -q '^\[WARNING\]' "$work/doc-$name.txt" || finding "ansible-doc warns on $name: $(grep '^\[WARNING\]' "$work/doc-$name.txt")"
done

# compile: every Python file with each Python of this machine.
for interpreter in /usr/bin/python3 python3; do
  for file in "${python_files[@]}"; do
    "$interpreter" -m py_compile "$file" 2>"$work/compile.log" || finding "compile with $interpreter: $(cat "$work/compile.log")"
  done
done

# ansible-lint's production profile on the whole collection: its YAML
# files named one by one (given a folder, ansible-lint looks only at what
# git lists, and a copy of the tree outside git would pass unlinted).
(cd "$collection" && XDG_CACHE_HOME=$work/lint-cache ansible-lint --offline --nocolor --profile production --strict \
  "${yaml_files[@]}") >"$work/ansible-lint.log" 2>&1 ||
  finding "ansible-lint --profile production:"$'\n'"$(cat "$work/ansible-lint.log")"

# An entry of the ignore file that no check used excuses nothing.
for entry in "${!ignored[@]}"; do
  [[ -n ${used["$entry"]:-} ]] || finding "$ignore lists '$entry', which no check reports"
done

exit "$failed"
