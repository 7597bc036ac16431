# Fails when Doxygen warned about anything.
#   cmake -DLOG=doxygen-warnings.log -DHTML=html -P check_warnings.cmake
# On failure the HTML is removed, so the next build runs Doxygen again
# instead of taking the target as done.
cmake_minimum_required(VERSION 3.25)
file(READ ${LOG} warnings)
if(NOT warnings STREQUAL "")
  file(REMOVE_RECURSE ${HTML})
  message(FATAL_ERROR "Doxygen found undocumented or wrongly documented names:\n${warnings}")
endif()
