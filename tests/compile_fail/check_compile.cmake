# Compiles one source (no linking) and checks the outcome.
#   -DCOMPILER=...      the C++ compiler
#   -DSOURCE=...        the source file
#   -DINCLUDES=a|b|...  include directories, separated by "|"
#   -DEXPECT=...        text the compiler's diagnostics must contain; the
#                       compilation must then fail. Empty: it must succeed.
string(REPLACE "|" ";" include_list "${INCLUDES}")
set(include_flags)
foreach(dir IN LISTS include_list)
  if(dir)
    list(APPEND include_flags "-I${dir}")
  endif()
endforeach()

execute_process(
  COMMAND "${COMPILER}" -std=c++17 -fsyntax-only -Wall -Wextra -Wpedantic ${include_flags} "${SOURCE}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)

if(EXPECT STREQUAL "")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${SOURCE} should compile but failed:\n${output}")
  endif()
else()
  if(result EQUAL 0)
    message(FATAL_ERROR "${SOURCE} compiled, but it must fail with \"${EXPECT}\"")
  endif()
  string(FIND "${output}" "static assertion failed" assertion)
  string(FIND "${output}" "${EXPECT}" found)
  if(assertion EQUAL -1 OR found EQUAL -1)
    message(FATAL_ERROR "${SOURCE} failed, but not with the static assertion \"${EXPECT}\":\n${output}")
  endif()
endif()
