# Runs the example with a version of the file that does not load in the
# middle of its run: it must end normally, having served every good
# generation, and say on standard error why it kept the last good settings.
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${FILE} --break-at 25
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(expected_out "readers saw generations 0..50, whole every time; versions that did not load, kept out: 1")
set(expected_err "does not load \\(not valid JSON: [^)]*\\); serving generation 24, the last good one")
if(NOT status STREQUAL "0" OR NOT out MATCHES "${expected_out}" OR NOT err MATCHES "${expected_err}")
  message(FATAL_ERROR "exit status ${status}\nstdout: ${out}\nstderr: ${err}")
endif()
