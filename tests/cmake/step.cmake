# step(COMMAND ARGS...) for the tests' cmake -P scripts: runs one command, its
# output going to the test's log, and stops the script when it fails.
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()
