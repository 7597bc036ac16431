# Fails when Doxygen warned about anything but the gaps listed in KNOWN.
#   cmake -DLOG=doxygen-warnings.log -DKNOWN=doxygen-known-gaps.txt -DHTML=html -P check_warnings.cmake
# A warning is compared without its "file:line: " prefix, so that the list
# survives edits that move a declaration. On failure the HTML is removed,
# so the next build runs Doxygen again instead of taking the target as done.
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${LOG} lines)
file(STRINGS ${KNOWN} known REGEX "^[^#]")
set(unexpected "")
set(seen "")
foreach(line IN LISTS lines)
  # Continuation lines of a multi-line warning start with blanks.
  if(NOT line MATCHES "(warning|error): ")
    continue()
  endif()
  string(REGEX REPLACE "^.*(warning|error): " "" text "${line}")
  list(APPEND seen "${text}")
  if(NOT text IN_LIST known)
    string(APPEND unexpected "  ${line}\n")
  endif()
endforeach()
set(fixed "")
foreach(gap IN LISTS known)
  if(NOT gap IN_LIST seen)
    string(APPEND fixed "  ${gap}\n")
  endif()
endforeach()
if(fixed)
  message(STATUS "documented now, remove from ${KNOWN}:\n${fixed}")
endif()
if(unexpected)
  file(REMOVE_RECURSE ${HTML})
  message(FATAL_ERROR "Doxygen found undocumented or wrongly documented names:\n${unexpected}")
endif()
