# Runs DebugReporter through wine-run.sh and compares both streams and the
# exit status with the Linux form.
#   cmake -DRUNNER=wine-run.sh -DPROGRAM=DebugReporter.exe -P CheckWineRun.cmake
execute_process(COMMAND ${RUNNER} ${PROGRAM}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
string(ASCII 9 tab)
string(ASCII 13 cr)
set(expected_out "out line\n")
# Wine keeps the first 300 or so characters of a report and marks the cut.
set(expected_err "plain\nends in newline\ntab${tab}\"quoted\" back\\slash é cr${cr}.\n<cut>\nerr line\n")
string(REGEX MATCH "\n(x+)\\.\\.\\.\n" cut "${err}")
string(LENGTH "${CMAKE_MATCH_1}" kept)
if(NOT cut OR kept LESS 200 OR kept GREATER_EQUAL 400)
  message(FATAL_ERROR "the 400-character report is not cut with \"...\" (kept ${kept}):\n${err}")
endif()
string(REPLACE "${cut}" "\n<cut>\n" err "${err}")
if(NOT rc EQUAL 3)
  message(FATAL_ERROR "exit status ${rc}, expected 3; stderr:\n${err}")
endif()
if(NOT out STREQUAL expected_out)
  message(FATAL_ERROR "stdout:\n[${out}]\nexpected:\n[${expected_out}]")
endif()
if(NOT err STREQUAL expected_err)
  message(FATAL_ERROR "stderr:\n[${err}]\nexpected:\n[${expected_err}]")
endif()
