#!/usr/bin/env bash
# --help, the manual page and the bash completion of vexora-settings name
# the same commands, and for each command the same options, each with the
# same argument; a difference fails, named with where it is.
#
#   --help         the commands of "Commands:" with the synopsis of each
#                  (`COMMAND --help`, which the line of --help must begin
#                  with), and the options of "Options"
#   manual page    the .TP tags of COMMANDS (a synopsis each) and of
#                  OPTIONS (an option each), read from its roff source
#   completion     what it offers, run under the bash-completion framework:
#                  the commands, the options after each command and before
#                  any, and which options it takes to have an argument
#
# A command's options are those in its synopsis; the global options are
# those that no synopsis names.
#
# Usage: names_agree_test.sh TOOL PAGE COMPLETION
# Run with bash --norc --noprofile in a cleared environment (see
# CMakeLists.txt); works in a temporary directory of its own.

# sed cuts each line of a list, which ${var//...} cannot; '\' is a backslash.
# shellcheck disable=SC2001,SC1003
tool=$1 page=$2 completion=$3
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

failures=0
fail() {
  echo "FAIL: $*" >&2
  ((++failures))
}

# same WHAT NAME_A A NAME_B B: the lines of A and of B as sets; each line
# that only one of them has is a failure, named with WHAT.
same() {
  local what=$1 name_a=$2 a=$3 name_b=$4 b=$5 line
  while IFS= read -r line; do
    [[ -n $line ]] && fail "$what: $name_a has '$line', $name_b has not"
  done < <(LC_ALL=C comm -23 <(LC_ALL=C sort -u <<<"$a") <(LC_ALL=C sort -u <<<"$b"))
  while IFS= read -r line; do
    [[ -n $line ]] && fail "$what: $name_b has '$line', $name_a has not"
  done < <(LC_ALL=C comm -13 <(LC_ALL=C sort -u <<<"$a") <(LC_ALL=C sort -u <<<"$b"))
}

# synopsis_options SYNOPSIS: each "[--name]" or "[--name ARG]" of it, as
# "--name" or "--name ARG", one a line; in `operands`, the synopsis
# without its command and its options.
synopsis_options() {
  local rest=$1 words re='\[(--[a-z0-9][a-z0-9-]*( [A-Z][A-Z0-9_]*)?)\]'
  while [[ $rest =~ $re ]]; do
    printf '%s\n' "${BASH_REMATCH[1]}"
    rest=${rest/"${BASH_REMATCH[0]}"/}
  done
  read -ra words <<<"$rest"
  operands=${words[*]:1}
}

# --- --help -----------------------------------------------------------------
help=$("$tool" --help) || fail "--help exited with $?"
section=""
declare -A help_synopsis help_options
help_commands="" help_all="" help_all_long="" help_arguments=""
option_re='^(  -([A-Za-z0-9]), |      )(--[a-z0-9][a-z0-9-]*)( ([A-Z][A-Z0-9_]*))?( |$)'
while IFS= read -r line; do
  case $line in
    Commands:) section=commands && continue ;;
    Options*:) section=options && continue ;;
    '') section="" && continue ;;
  esac
  if [[ $section == commands && $line =~ ^\ \ ([a-z][a-z0-9-]*) ]]; then
    command=${BASH_REMATCH[1]}
    help_commands+=$command$'\n'
    usage=$("$tool" "$command" --help | head -n 1)
    synopsis=${usage#'Usage: vexora-settings [OPTION]... '}
    [[ $synopsis != "$usage" ]] || fail "$command --help: no usage line: $usage"
    [[ "$line " == "  $synopsis "* ]] ||
      fail "--help: the line of $command is not its synopsis '$synopsis': $line"
    help_synopsis[$command]=$synopsis
  elif [[ $section == options && $line =~ $option_re ]]; then
    long=${BASH_REMATCH[3]} argument=${BASH_REMATCH[5]}
    entry=$long${argument:+ $argument}
    [[ -n ${BASH_REMATCH[2]} ]] && entry="-${BASH_REMATCH[2]}, $entry"
    help_all+=$entry$'\n'
    help_all_long+=$long$'\n'
    if [[ -n $argument ]]; then
      help_arguments+=$long$'\n'
      [[ -n ${BASH_REMATCH[2]} ]] && help_arguments+=-${BASH_REMATCH[2]}$'\n'
    fi
  fi
done <<<"$help"
[[ -n $help_commands && -n $help_all ]] || fail "--help names no commands or no options"

help_owned=""
for command in "${!help_synopsis[@]}"; do
  help_options[$command]=$(synopsis_options "${help_synopsis[$command]}")
  help_owned+=${help_options[$command]}$'\n'
done
# The global options: those no synopsis names.
help_global=$(LC_ALL=C comm -23 <(LC_ALL=C sort -u <<<"$help_all_long") \
  <(sed 's/ .*//' <<<"$help_owned" | LC_ALL=C sort -u))

# --- the manual page ----------------------------------------------------------
# deroff TEXT: TEXT without roff's font changes and escapes, in `text`.
deroff() {
  local font='\\f(\[[^]]*\]|\(..|.)'
  text=$1
  while [[ $text =~ $font ]]; do text=${text/"${BASH_REMATCH[0]}"/}; done
  text=${text//'\-'/-}
  text=${text//'\(aq'/"'"}
  text=${text//'\(dq'/'"'}
  text=${text//'\ '/ }
  text=${text//'\~'/ }
  text=${text//'\&'/}
  text=${text//'\%'/}
  text=${text//'\e'/'\'}
}

declare -A page_synopsis page_options
page_commands="" page_all="" section="" tagged=""
while IFS= read -r line; do
  if [[ $line == .SH* ]]; then
    section=${line#.SH}
    section=${section# }
    section=${section//'"'/}
    tagged=""
    continue
  fi
  if [[ $line == .TP* ]]; then
    tagged=1
    continue
  fi
  [[ -n $tagged ]] || continue
  tagged=""
  [[ $section == COMMANDS || $section == OPTIONS ]] || continue
  if [[ $line == [.\']* ]]; then
    fail "manual page, $section: the tag '$line' is a request; write it as text (\\fB...\\fR)"
    continue
  fi
  deroff "$line"
  if [[ $section == COMMANDS ]]; then
    command=${text%% *}
    page_commands+=$command$'\n'
    page_synopsis[$command]=$text
  elif [[ $text =~ ^(-([A-Za-z0-9]), )?(--[a-z0-9][a-z0-9-]*)( ([A-Z][A-Z0-9_]*))?$ ]]; then
    page_all+=$text$'\n'
  else
    fail "manual page, OPTIONS: the tag '$text' is not \"-x, --name ARG\" or \"--name ARG\""
  fi
done <"$page"
[[ -n $page_commands && -n $page_all ]] || fail "the manual page names no commands or no options"

page_owned=""
for command in "${!page_synopsis[@]}"; do
  page_options[$command]=$(synopsis_options "${page_synopsis[$command]}")
  page_owned+=${page_options[$command]}$'\n'
done
page_global=$(LC_ALL=C comm -23 <(sed 's/^-., //; s/ .*//' <<<"$page_all" | LC_ALL=C sort -u) \
  <(sed 's/ .*//' <<<"$page_owned" | LC_ALL=C sort -u))

same "the commands" "--help" "$help_commands" "the manual page" "$page_commands"
same "the options" "--help" "$help_all" "the manual page's OPTIONS" "$page_all"
same "the global options" "--help" "$help_global" "the manual page" "$page_global"
for command in "${!help_synopsis[@]}"; do
  [[ -n ${page_synopsis[$command]+set} ]] || continue
  same "the options of $command" "$command --help" "${help_options[$command]}" \
    "the manual page" "${page_options[$command]}"
  synopsis_options "${help_synopsis[$command]}" >/dev/null
  help_operands=$operands
  synopsis_options "${page_synopsis[$command]}" >/dev/null
  [[ $operands == "$help_operands" ]] ||
    fail "the operands of $command: $command --help has '$help_operands', the manual page '$operands'"
done

# --- the completion -----------------------------------------------------------
# shellcheck source=/dev/null
source "$framework" || exit 1
# shellcheck source=/dev/null
source "$completion" || exit 1
printf '{"a_member": 1}\n' >settings

# offered WORD...: what the completion offers for the command line
# "vexora-settings WORD...", the last word being the one completed; one a
# line.
offered() {
  COMP_WORDS=(vexora-settings "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _vexora_settings
  ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}"
}

same "the commands" "--help" "$help_commands" "the completion" "$(offered '')"
same "the commands after help" "--help" "$help_commands" "the completion" "$(offered help '')"
same "the options before the command" "--help" "$help_all_long" "the completion" "$(offered --)"
while IFS= read -r command; do
  [[ -n $command ]] || continue
  same "the options of $command" "--help" \
    "$help_global"$'\n'"$(sed 's/ .*//' <<<"${help_options[$command]}")" \
    "the completion" "$(offered "$command" --)"
done <<<"$help_commands"
# An option's argument is no command: after it, the command is still to
# come; an option without one is followed by the command.
sorted_commands=$(LC_ALL=C sort -u <<<"$help_commands" | sed '/^$/d')
while IFS= read -r option; do
  [[ -n $option ]] || continue
  if grep -qxF -- "$option" <<<"$help_arguments"; then
    [[ $(offered "$option" x '' | LC_ALL=C sort -u) == "$sorted_commands" ]] ||
      fail "the completion does not skip the argument of $option: '$option x' is not followed by the commands"
    if grep -qxF -f <(offered --file settings get "$option" '') <<<"$help_commands"$'\n'a_member; then
      fail "the completion does not know that $option has an argument: it offers commands or KEYs for it"
    fi
  elif [[ $(offered "$option" '' | LC_ALL=C sort -u) != "$sorted_commands" ]]; then
    fail "the completion takes $option to have an argument: it is not followed by the commands"
  fi
done < <(sed -n 's/^-\(.\), .*/-\1/p' <<<"$help_all"; printf '%s' "$help_all_long")

((failures == 0)) || exit 1
echo "--help, the manual page and the completion name the same commands and options"
