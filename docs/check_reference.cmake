# Fails when Doxygen warned about anything, and takes out the scripts that
# Doxygen writes beside the pages whatever the header says; fails too when a
# page still refers to a script.
#   cmake -DLOG=doxygen-warnings.log -DHTML=html -P check_reference.cmake
# On failure the HTML is removed, so the next build runs Doxygen again
# instead of taking the target as done.
cmake_minimum_required(VERSION 3.25)
# Each line is indented, which keeps CMake from rewrapping it.
file(STRINGS ${LOG} lines)
file(SIZE ${LOG} size)
if(size GREATER 0)
  set(warnings "")
  foreach(line IN LISTS lines)
    string(APPEND warnings "  ${line}\n")
  endforeach()
  file(REMOVE_RECURSE ${HTML})
  message(FATAL_ERROR "Doxygen found undocumented or wrongly documented names:\n${warnings}")
endif()
file(GLOB scripts ${HTML}/*.js)
if(scripts)
  file(REMOVE ${scripts})
endif()
file(GLOB pages ${HTML}/*.html)
foreach(page IN LISTS pages)
  file(STRINGS ${page} found REGEX "<script" LIMIT_COUNT 1)
  if(found)
    file(REMOVE_RECURSE ${HTML})
    message(FATAL_ERROR "a page still loads a script:\n  ${page}: ${found}")
  endif()
endforeach()
