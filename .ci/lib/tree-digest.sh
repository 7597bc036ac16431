# shellcheck shell=bash
# Shared by .ci/stages/25-debian.sh and scripts/plant-fault.sh.
#
# tree_digest DIR: a digest of the files of the git work tree DIR that the
# Debian stage builds and the planted faults' scratch trees hold (tracked
# or not ignored, without build/): their names, kinds, modes, link targets
# and contents, nothing of their times or owners. Two trees with the same
# digest hold the same files.
tree_digest() {
  (cd "$1" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
      [[ $file != build/* && (-e $file || -L $file) ]] && printf '%s\0' "$file"
    done | LC_ALL=C sort -zu |
    tar --null --no-recursion --mtime=@0 --owner=0 --group=0 --numeric-owner -cf - -T - |
    sha256sum | cut -d ' ' -f 1)
}
