# Writes Doxygen's default page header IN to OUT without its script lines
# (jquery.js, dynsections.js and the like), so that the reference is plain
# HTML and CSS: it needs no JavaScript library beside it, and reads the same
# in a browser without scripts.
#   cmake -DIN=doxygen-header.html -DOUT=header.html -P strip_scripts.cmake
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${IN} lines)
set(kept "")
set(removed 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*<script[ >].*</script>[ \t]*$")
    math(EXPR removed "${removed} + 1")
  else()
    string(APPEND kept "${line}\n")
  endif()
endforeach()
# Doxygen writes its header with every script on a line of its own; a header
# that has none, or a script over several lines, is one this file does not
# know, and the check of the pages would find what it left.
if(removed EQUAL 0)
  message(FATAL_ERROR "${IN} has no script line: not the header this script knows")
endif()
file(WRITE ${OUT} "${kept}")
