#!/usr/bin/env bash
# The manual page of vexora-settings as man(1) and a web page show it: groff
# formats it for a typesetter, a terminal and HTML with every warning on,
# and must say nothing; the HTML has every section a manual needs; and each
# example in EXAMPLES is a block of its own that is not filled (a filled one
# runs the commands together into one paragraph) and is set in a
# fixed-width font.
#
# Usage: manpage_test.sh PAGE
# Exit status 77 (a skip) when groff or its HTML device is missing:
# scripts/deps.sh installs the Debian package groff.
page=$1
if ! command -v groff >/dev/null || ! groff -Thtml -z </dev/null 2>/dev/null; then
  echo "SKIP: groff with its HTML device is missing: install the Debian package groff" \
    "(scripts/deps.sh installs it)" >&2
  exit 77
fi
failures=0
fail() {
  echo "FAIL: $*" >&2
  ((++failures))
}

html=$(mktemp) || exit 1
trap 'rm -f "$html"' EXIT
# -z: formatted and thrown away, for the typesetter and for a terminal (as
# man(1) shows it); the HTML is kept for the check of its sections.
for device in ps utf8 html; do
  if [[ $device == html ]]; then
    warnings=$(LC_ALL=C.UTF-8 groff -man -ww -Thtml "$page" 2>&1 >"$html")
  else
    warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z -T"$device" "$page" 2>&1)
  fi
  status=$?
  [[ $status == 0 && -z $warnings ]] ||
    fail "groff -man -ww -T$device $page (exit status $status):"$'\n'"$warnings"
done

for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS 'EXIT STATUS' ENVIRONMENT FILES \
  EXAMPLES 'SEE ALSO'; do
  grep -q "^<h2>$section\$" "$html" || fail "the HTML page has no section $section"
done

# In EXAMPLES, a command line in fill mode would be joined to its
# neighbours: each text line that runs the tool stands between .nf and .fi
# (a sentence that names the tool names it in a macro, .B).
filled=$(awk '
  /^\.SH/ { examples = ($0 ~ /^\.SH "?EXAMPLES"?$/); filled = 1; next }
  !examples || /^[.\047]/ { if (/^\.nf/) filled = 0; if (/^\.fi/) filled = 1; next }
  filled && /vexora\\?-settings/ { print "  line " NR ": " $0 }
' "$page")
[[ -z $filled ]] || fail "examples in fill mode (not between .nf and .fi):"$'\n'"$filled"

# And each of those blocks is set in a fixed-width font, which the HTML
# page shows as a <pre> block: in a proportional font a command line reads
# badly and cannot be copied by its columns.
blocks=$(awk '/^\.SH/ { examples = ($0 ~ /^\.SH "?EXAMPLES"?$/); next } examples && /^\.nf/' "$page" | wc -l)
fixed=$(awk '/^<h2>/ { examples = ($0 ~ /^<h2>EXAMPLES/); next } examples && /^<pre/' "$html" | wc -l)
((blocks > 0 && fixed == blocks)) ||
  fail "$fixed of the $blocks example blocks in EXAMPLES are set in a fixed-width font in HTML (.ft C after .nf)"

((failures == 0)) || exit 1
echo "groff formats $page without a warning, with every section and each example unfilled, in a fixed-width font"
