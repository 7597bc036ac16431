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
# given by the word $file (or, instead of "get", the words of $before). SPLIT is TYPED as bash splits it into words,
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
  COMP_WORDS=(vexora-settings --file "$file" "${before[@]}" "${tail[@]}")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="vexora-settings --file $file ${before[*]} $typed"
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
    echo "FAIL: --file $file ${before[*]} $typed: offered" >&2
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
before=(get)
check '' '' '' "${all[@]}"
check 'my\ ' '' '' 'my name'
check "'it" "'" '' "it's \"quoted\"!"
check '"it' '"' '' "it's \"quoted\"!"
check '\$' '' '' '$(touch PWNED)' '${HOME}'
check 'back\\' '' '' 'back\slash'
check '/' '' '' '/-dash' '/~1slash~0'
check 'a=b:' 'a=b:' 'a|=|b|:' 'a=b:c@d'
check 'enable_p' '' '' enable_preload_indices
# watch KEY...: the same KEYs.
before=(watch)
check '' '' '' "${all[@]}"
before=(watch enable_keyword_filter)
check 'my\ ' '' '' 'my name'
before=(get)
# The --file word is unquoted, as the shell will, and not expanded beyond a
# leading ~.
file="'my dir'/settings"
check '' '' '' "${all[@]}"
file='~/my\ dir/settings'
check '\*' '' '' '*'

# set KEY VALUE: the KEY as for get, then true or false for a setting whose
# default is a boolean, however the KEY is spelled on the command line;
# nothing for any other KEY (member names included, which are data), for a
# VALUE that --string makes a string, or after the VALUE.
file=settings
before=(set)
check 'enable_k' '' '' enable_keyword_filter
before=(set enable_keyword_filter)
check '' '' '' true false
check 'f' '' '' false
check "'t" "'" '' true
before=(set "'enable_keyword_filter'")
check '' '' '' true false
before=(set /enable_cppjieba_dict)
check '' '' '' true false
before=(--wait 3 set -- enable_preload_indices)
check 'tr' '' '' true
for key in 'my\ name' nested '\$\(touch\ PWNED\)' '/enable_keyword_filter/x' enable_keyword_filte; do
  before=(set "$key")
  check '' '' ''
done
before=(set --string enable_keyword_filter)
check '' '' ''
before=(set enable_keyword_filter true)
check '' '' ''

# apply FILE: file names, as readline completes them, and "-" for standard
# input; a file's name is offered as it is (readline quotes it) and never
# expanded. Nothing after FILE.
# complete TYPED: completes "vexora-settings $before TYPED", in COMPREPLY.
complete_typed() {
  COMP_WORDS=(vexora-settings "${before[@]}" "$1")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _vexora_settings
}
# check_files TYPED WORD...: every WORD and nothing else is offered for
# TYPED.
check_files() {
  local typed=$1 want have
  shift
  complete_typed "$typed"
  want=$(printf '%s\n' "$@" | LC_ALL=C sort)
  have=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort)
  if [[ $have != "$want" ]]; then
    echo "FAIL: ${before[*]} $typed: offered" >&2
    printf '  %q\n' "${COMPREPLY[@]}" >&2
    echo "instead of" >&2
    printf '  %q\n' "$@" >&2
    ((++failures))
  fi
}
mkdir files && touch 'files/$(touch PWNED3)' 'files/a b' || exit 1
before=(apply)
check_files '' - 'my dir' scratch settings files
check_files 'se' settings
check_files 'files/' 'files/$(touch PWNED3)' 'files/a b'
before=(--dry-run apply)
check_files 'files/a' 'files/a b'
before=(apply settings)
check_files ''
before=(apply --)
check_files '-' -
# At "-" an option may follow too: "-" is offered among the options.
before=(apply)
complete_typed -
if ! printf '%s\n' "${COMPREPLY[@]}" | grep -qx -- -; then
  echo "FAIL: apply -: '-' is not offered among" "${COMPREPLY[@]}" >&2
  ((++failures))
fi

for file in PWNED PWNED2 PWNED3 scratch/PWNED scratch/PWNED2 scratch/PWNED3; do
  if [[ -e $file ]]; then
    echo "FAIL: completing ran a member name as a command: $file exists" >&2
    ((++failures))
  fi
done
((failures == 0)) || exit 1
echo "the completion offered every member, quoted, true and false for a boolean, files for apply, and ran nothing"
