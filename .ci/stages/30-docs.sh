#!/usr/bin/env bash
# Builds the HTML API reference from include/vexora with Doxygen and checks
# it. Any Doxygen warning fails the docs target (docs/check_reference.cmake),
# so an undocumented public name fails this stage: a function (in a
# namespace or outside every one), a class or constructor, a parameter or a
# result. The pages are then read (docs/check_pages.py): each header has its
# page, each class its description, each documented function its
# parameters and result; no page needs JavaScript; and the headers' prose
# about sharing a store between threads and about failures reached the
# class pages.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/deps.sh
# The docs target is found only when Doxygen was there at configure time.
cmake --preset default >/dev/null
cmake --build build/default --target docs
html=build/default/docs/html
log=build/default/docs/doxygen-warnings.log
[[ -s $html/index.html ]] || {
  echo "30-docs: no $html/index.html" >&2
  exit 1
}
[[ -f $log && ! -s $log ]] || {
  echo "30-docs: Doxygen warned:" >&2
  cat "$log" >&2
  exit 1
}
settings=classvexora_1_1settings_1_1Settings.html
python3 docs/check_pages.py "$html" include/vexora \
  --expect "$settings" "may overlap a read or another change: the caller keeps them apart" \
  --expect "$settings" "a failed save throws Error 1201 and leaves the file as it was" \
  --expect "$settings" "std::string Get< std::string > ( const std::string & key ) const" \
  --expect "$settings" "std::string GetAt< std::string > ( const std::string & pointer ," \
  --expect classvexora_1_1Error.html "an Error is immutable once built" \
  --expect classvexora_1_1Mutex.html "not recursive, no error checking" \
  --expect classvexora_1_1MemInfo.html "any number of threads may query one snapshot at once" \
  --expect json__text_8h.html "Reading accepts exactly the grammar of RFC 8259"
echo "API reference: $html/index.html"
