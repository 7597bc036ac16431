#!/usr/bin/env bash
# The Debian packages, built and used as on a clean machine: a fresh
# bookworm chroot made by mmdebstrap (variant buildd) from this machine's
# configured apt sources, in which .ci/lib/debian-chroot.sh makes the source
# package, installs the Build-Depends with apt-get build-dep ./, builds the
# packages with dpkg-buildpackage as a normal user (the test suite runs
# inside the build), runs lintian, installs the five packages, uses them
# and removes and purges them again. So a package debian/control lacks
# fails here, however much this machine has installed; the packages are
# never installed on this machine.
#
# The tests that skip inside the build must be listed for the run "debian"
# in .ci/expected-skips.txt.
#
# Needs root (mmdebstrap's root mode, which mounts /proc, /sys and /dev in
# the chroot and takes them down again, on failure too). The chroot is a
# temporary folder that goes at the end; nothing is kept outside build/.
# The packages, the logs and lintian's report are kept in
# build/debian-packages. VEXORA_DEBIAN_UNTIL=build builds the
# architecture's packages alone and stops after the build (for the planted
# fault in debian/control, .ci/lib/debian-chroot.sh says what it leaves out).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
out=$root/build/debian-packages
export VEXORA_DEBIAN_UNTIL=${VEXORA_DEBIAN_UNTIL:-}
# The chroot builds as a clean machine does: without .ci/run's compiler
# cache, which the environment would carry into it.
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER CCACHE_DIR CCACHE_BASEDIR CCACHE_NOHASHDIR \
  CCACHE_DEPEND

fail() {
  echo "25-debian: $*" >&2
  exit 1
}

[[ $(id -u) -eq 0 ]] || fail "needs root (mmdebstrap --mode=root)"
if ! command -v mmdebstrap >/dev/null; then
  echo "installing: mmdebstrap"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -q -o DPkg::Lock::Timeout=600 update >/dev/null
  apt-get -q -o DPkg::Lock::Timeout=600 install -y --no-install-recommends mmdebstrap >/dev/null
fi

mkdir -p "$root/build"
work=$(mktemp -d "$root/build/debian-chroot.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out" "$work/in/tree"

# --- the apt sources: this machine's bookworm entries -------------------------
# The entries of /etc/apt/sources.list and /etc/apt/sources.list.d/ (the
# files apt reads: *.list, *.sources) whose suite is bookworm or one of its
# updates, in either format; nothing else of this machine's apt set-up.
bookworm_sources() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $file ]] || continue
    # One-line entries: deb [options] URI SUITE COMPONENT...
    awk '$1 == "deb" { i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
      if ($(i + 1) ~ /^bookworm(-[a-z]+)?$/) print }' "$file"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] || continue
    # deb822 stanzas, separated by blank lines; comments dropped.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
      { keep = 0; types = 0; off = 0; n = split($0, lines, "\n"); text = ""
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^#/) continue
          text = text lines[i] "\n"
          if (lines[i] ~ /^Types:.*(^|[ \t])deb([ \t]|$)/) types = 1
          if (lines[i] ~ /^Suites:.*[ \t]bookworm(-[a-z]+)?([ \t]|$)/) keep = 1
          if (lines[i] ~ /^Enabled:[ \t]*no/) off = 1
        }
        if (keep && types && !off) printf "%s\n", text }' "$file"
  done
}
sources=$work/bookworm.sources
bookworm_sources >"$sources"
grep -q . "$sources" ||
  fail "this machine's apt sources (/etc/apt/sources.list, /etc/apt/sources.list.d/) have no bookworm entry"
# mmdebstrap tells the two formats apart by the file's name.
if grep -q '^Types:' "$sources"; then
  ! grep -q '^deb ' "$sources" || fail "mixed source formats are not handled"
else
  mv "$sources" "$work/bookworm.list"
  sources=$work/bookworm.list
fi

# --- the tree -------------------------------------------------------------------
# The files git tracks or would track, uncommitted changes included, without
# build/; without git, the whole tree but build/ and .git.
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  git -C "$root" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
      [[ $file != build/* && ( -e $root/$file || -L $root/$file ) ]] && printf '%s\0' "$file"
    done | tar -C "$root" --null -T - -cf - | tar -C "$work/in/tree" -xf -
else
  tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$work/in/tree" -xf -
fi
# What a passing run leaves for the planted faults (scripts/plant-fault.sh):
# the digest of the tree it built, whose package build then needs no second
# run without a fault.
digest=""
if [[ -z $VEXORA_DEBIAN_UNTIL ]] && git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  # shellcheck source=../lib/tree-digest.sh
  source .ci/lib/tree-digest.sh
  digest=$(tree_digest "$root")
fi

# --- the chroot -------------------------------------------------------------------
echo "-- mmdebstrap bookworm (buildd) from $(basename "$sources") of this machine's entries"
start=$(date +%s)
status=0
# The hooks run on this machine, by sh, with the chroot as $1 and the
# folders in the environment; the chroot's logs are copied out whether its
# steps passed or not.
export VX_IN=$work/in VX_OUT=$out
# shellcheck disable=SC2016 # the hooks' variables are for their own shell
# dpkg in the throwaway chroot need not sync what it unpacks (force-unsafe-io).
TMPDIR=$work mmdebstrap --mode=root --variant=buildd --format=directory --dpkgopt=force-unsafe-io \
  --customize-hook='mkdir -p "$1/srv/in" && cp -a "$VX_IN/." "$1/srv/in/"' \
  --customize-hook='s=0; chroot "$1" env VEXORA_DEBIAN_UNTIL="$VEXORA_DEBIAN_UNTIL" /bin/bash /srv/in/tree/.ci/lib/debian-chroot.sh || s=$?; cp -a "$1/srv/out/." "$VX_OUT/" || s=1; exit $s' \
  bookworm "$work/chroot" "$sources" >"$out/mmdebstrap.log" 2>&1 || status=$?
# The chroot's output, then mmdebstrap's own lines on failure.
grep -vE '^(I|W|E|D): ' "$out/mmdebstrap.log" || true
echo "-- the chroot's run took $(($(date +%s) - start)) s"
if ((status != 0)); then
  grep -E '^(E|W): ' "$out/mmdebstrap.log" | tail -n 20 >&2 || true
  fail "the clean-chroot build failed (mmdebstrap exit $status; logs in build/debian-packages)"
fi
# mmdebstrap's root mode unmounted what it mounted; nothing may be left.
! grep -qF "$work/chroot" /proc/mounts || fail "mounts left under $work/chroot"
[[ -z $digest ]] || echo "$digest" >"$out/passed-tree.sha256"
