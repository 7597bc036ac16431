#!/usr/bin/env bash
# The bash completion of vexora-settings under the real bash-completion
# framework, on a settings file whose member names are shell code, globs,
# quotes and backslashes: nothing in a name may run or expand as whoever
# presses TAB, and each word offered must give the tool, once the shell has
# split and unquoted the command line, the KEY of its member exactly.
#
# Usage: completion_test.sh TOOL COMPLETION
# Run with bash --norc --noprofile in a cleared environment (see
# CMakeLists.txt); works in a temporary directory of its own.

# The names are shell code to be kept as it is, quoted with single quotes.
# shellcheck disable=SC2016,SC1003,SC2088
tool=$1 completion=$2
framework=/usr/share/bash-completion/bash_completion
if [[ ! -r $framework ]]; then
  echo "FAIL: $framework is missing: install the Debian package bash-completion" \
    "(scripts/deps.sh installs it)" >&2
  exit 1
fi
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export HOME=$work
PATH=$(dirname "$tool"):$PATH
mkdir scratch

# The tab and the nested members must not be offered; DEL is kept out of the
# names as a control character too.
cat >settings <<'EOF'
{
  "$(touch PWNED)": 1,
  "`touch PWNED2`": 2,
  "${HOME}": 3,
  "*": 4,
  "my name": 5,
  "it's \"quoted\"!": 6,
  "back\\slash": 7,
  "-dash": 8,
  "/slash~": 9,
  "tab\there": 10,
  "del\u007f": 11,
  "ünï": 12,
  "a=b:c@d": 13,
  "nested": {"inner": [1, {"deep": 2}]}
}
EOF
mkdir "my dir" && cp settings "my dir/settings" || exit 1
# shellcheck source=/dev/null
source "$framework" || exit 1
# shellcheck source=/dev/null
source "$completion" || exit 1

failures=0

# check TYPED KEPT SPLIT KEY...: completes "get TYPED" for the settings file
# given by the word $file. SPLIT is TYPED as bash splits it into words,
# "|" between them ("" for TYPED as one word); KEPT is the part of TYPED
# that readline keeps before the word offered (an open quote, or the text up
# to a word-break character). Each word offered, put on the command line as
# readline puts a single match (closing the quote left open unless the word
# ends in it), must unquote to one of the KEYs, and every KEY must be offered.
check() {
  local typed=$1 kept=$2 split=$3 quote="" word decoded
  shift 3
  local -a tail got=()
  if [[ -n $split ]]; then IFS='|' read -ra tail <<<"$split"; else tail=("$typed"); fi
  COMP_WORDS=(vexora-settings --file "$file" get "${tail[@]}")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="vexora-settings --file $file get $typed"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _vexora_settings
  [[ $kept == *[\'\"] ]] && quote=${kept: -1}
  for word in "${COMPREPLY[@]}"; do
    word=$kept$word
    [[ -n $quote && $word != *"$quote" ]] && word+=$quote
    # What the shell passes for the word, in a subshell in a scratch
    # directory: a word quoted wrongly runs there, and is caught below.
    decoded=$(cd scratch && eval "set -- $word" && { (($# == 1)) || echo "<$# words>"; } &&
      printf '%s' "$1")
    got+=("$decoded")
  done
  local want have
  want=$(printf '%s\n' "$@" | LC_ALL=C sort)
  have=$(printf '%s\n' "${got[@]}" | LC_ALL=C sort)
  if [[ $have != "$want" ]]; then
    echo "FAIL: --file $file get $typed: offered" >&2
    printf '  %q\n' "${COMPREPLY[@]}" >&2
    echo "which give" >&2
    printf '  %s\n' "$have" >&2
    echo "instead of" >&2
    printf '  %s\n' "$want" >&2
    ((++failures))
  fi
}

# KEYs: a member whose name starts with "/" or "-" is given as a JSON
# Pointer, which the tool takes for no option and for no nested path.
all=('$(touch PWNED)' '`touch PWNED2`' '${HOME}' '*' 'my name' "it's \"quoted\"!"
  'back\slash' '/-dash' '/~1slash~0' 'ünï' 'a=b:c@d' 'nested'
  enable_cppjieba_dict enable_keyword_filter enable_preload_indices)
file=settings
check '' '' '' "${all[@]}"
check 'my\ ' '' '' 'my name'
check "'it" "'" '' "it's \"quoted\"!"
check '"it' '"' '' "it's \"quoted\"!"
check '\$' '' '' '$(touch PWNED)' '${HOME}'
check 'back\\' '' '' 'back\slash'
check '/' '' '' '/-dash' '/~1slash~0'
check 'a=b:' 'a=b:' 'a|=|b|:' 'a=b:c@d'
check 'enable_p' '' '' enable_preload_indices
# The --file word is unquoted, as the shell will, and not expanded beyond a
# leading ~.
file="'my dir'/settings"
check '' '' '' "${all[@]}"
file='~/my\ dir/settings'
check '\*' '' '' '*'

for file in PWNED PWNED2 scratch/PWNED scratch/PWNED2; do
  if [[ -e $file ]]; then
    echo "FAIL: completing ran a member name as a command: $file exists" >&2
    ((++failures))
  fi
done
((failures == 0)) || exit 1
echo "the completion offered every member, quoted, and ran nothing"
