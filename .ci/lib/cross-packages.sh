# shellcheck shell=bash
# Shared by .ci/stages/50-cross.sh and the planted faults of
# .ci/stages/70-planted.sh that need a cross build: installs the cross
# compilers, qemu-user and the foreign packages the targets build and test
# against, only those that are missing.
#
# What this leaves on the machine, on purpose, for the next run to find:
# the foreign architectures s390x and i386 in dpkg (each added only when
# missing) and the packages below. They cost some 300 MB and several
# minutes to fetch; removing them at the end would make every run fetch
# them again, and would pull them from under a second run sharing the
# machine. apt's and dpkg's own locks (waited for up to 10 minutes) keep
# two runs from installing at once.

# install_cross_packages: exits the calling stage on failure.
install_cross_packages() {
  export DEBIAN_FRONTEND=noninteractive
  apt_options=(-q -o DPkg::Lock::Timeout=600)
  foreign=(s390x i386)
  for arch in "${foreign[@]}"; do
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      dpkg --add-architecture "$arch"
    fi
  done
  packages=(
    qemu-user googletest libjsoncpp-dev nettle-dev dpkg-dev
    g++-s390x-linux-gnu libc6:s390x libjsoncpp-dev:s390x nettle-dev:s390x libgtest-dev:s390x
    g++-i686-linux-gnu libc6:i386 libjsoncpp-dev:i386 nettle-dev:i386 libgtest-dev:i386
    g++-powerpc-linux-gnu
  )
  # Multi-Arch: same packages must have one version on every architecture.
  # The archive does not always serve the newest one for all of them at once
  # (a security update may reach one architecture before another), so each is
  # installed, on the build machine's architecture too, at the newest version
  # the archive serves for every architecture: what the archive serves, never
  # a version copied from the build machine.
  same_version=(libc6 libstdc++6 libgcc-s1 libjsoncpp25 libjsoncpp-dev libnettle8 libhogweed6
    nettle-dev libgtest-dev)
  host_arch=$(dpkg --print-architecture)
  # The newest version of package `$1` that apt can install for every
  # architecture (host and foreign); empty when there is none.
  common_version() {
    local package=$1 arch versions=""
    for arch in "$host_arch" "${foreign[@]}"; do
      local these
      these=$(apt-cache madison "$package:$arch" | awk -F'|' '{gsub(/ /, "", $2); print $2}' | sort -u)
      if [[ -z $versions ]]; then versions=$these; else versions=$(comm -12 <(echo "$versions") <(echo "$these")); fi
    done
    local best="" version
    for version in $versions; do
      if [[ -z $best ]] || dpkg --compare-versions "$version" gt "$best"; then best=$version; fi
    done
    echo "$best"
}
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed'; then
    missing+=("$package")
  fi
done
if ((${#missing[@]} > 0)); then
  echo "installing: ${missing[*]}"
  apt-get "${apt_options[@]}" update >/dev/null
  request=()
  for package in "${missing[@]}"; do
    name=${package%%:*}
    if [[ " ${same_version[*]} " == *" $name "* ]]; then continue; fi
    request+=("$package")
  done
  for name in "${same_version[@]}"; do
    version=$(common_version "$name")
    if [[ -z $version ]]; then
      echo "cross packages: the archive serves no version of $name for all of $host_arch ${foreign[*]}" >&2
      exit 1
    fi
    installed=$(dpkg-query -W -f='${Version}' "$name:$host_arch" 2>/dev/null || true)
    if [[ -n $installed ]] && dpkg --compare-versions "$installed" gt "$version"; then
      echo "cross packages: $name $installed is installed, but the archive serves at most $version" \
        "for all of ${foreign[*]}; try again when the archive has caught up" >&2
      exit 1
    fi
    request+=("$name:$host_arch=$version")
    for arch in "${foreign[@]}"; do request+=("$name:$arch=$version"); done
  done
  echo "apt-get install ${request[*]}"
  apt-get "${apt_options[@]}" install -y --no-install-recommends "${request[@]}" >/dev/null
fi
}

# kernel_runs_i386: whether this machine's kernel starts i386 programs
# itself (an x86_64 kernel with its 32-bit compatibility, IA32_EMULATION),
# with libc6:i386's loader. A small program from the i386 cross compiler
# must run and say it has 32-bit pointers. Then the i386 tests run directly
# (-DVEXORA_I386_NATIVE=ON for cmake/toolchains/i686-linux-gnu.cmake), many
# times faster than under qemu-i386; otherwise under qemu-i386 as before.
kernel_runs_i386() {
  local dir status=1
  dir=$(mktemp -d "${TMPDIR:-/tmp}/vexora-i386-probe.XXXXXX")
  printf '#include <stdio.h>\nint main(void) { printf("%%u\\n", (unsigned)(8 * sizeof(void *))); return 0; }\n' \
    >"$dir/probe.c"
  if i686-linux-gnu-gcc "$dir/probe.c" -o "$dir/probe" 2>/dev/null &&
    [[ $("$dir/probe" 2>/dev/null) == 32 ]]; then
    status=0
  fi
  rm -rf "$dir"
  return "$status"
}
