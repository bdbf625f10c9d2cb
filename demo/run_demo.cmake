# Runs the demo once and shows its transcript:
#   cmake -DLAUNCHER=demo_launcher -DSIM=gateway_sim -DCAPTURE=dir -P run_demo.cmake
# The transcript (the demo's standard output) goes to CAPTURE/demo-transcript.txt,
# what the JVM and the launcher write to standard error to CAPTURE/demo-stderr.txt,
# the simulator's standard error to CAPTURE/gateway_sim.log. Before anything is
# shown, all three are searched for the key and the tokens of the run
# (CAPTURE/demo-secrets.txt, written by the demo); any of them found fails the
# run, and what is shown then has them hidden.
cmake_minimum_required(VERSION 3.22)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/SecretScan.cmake)

foreach(v LAUNCHER SIM CAPTURE)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "run_demo.cmake needs -D${v}=...")
  endif()
endforeach()

set(transcript ${CAPTURE}/demo-transcript.txt)
set(stderr_file ${CAPTURE}/demo-stderr.txt)
set(sim_log ${CAPTURE}/gateway_sim.log)
# What an earlier run left must not stand in for this one's, and the demo
# refuses a folder that holds another run's files: this folder is the script's
# own, so it clears them first.
file(REMOVE ${transcript} ${stderr_file} ${sim_log} ${CAPTURE}/demo-secrets.txt ${CAPTURE}/demo-keys.txt
     ${CAPTURE}/demo-c1-requests.bin ${CAPTURE}/demo-c1-responses.bin
     ${CAPTURE}/demo-c2-requests.bin ${CAPTURE}/demo-c2-responses.bin)
# Owner-only like everything the demo writes there (it narrows the folder
# itself too); the transcript files are made so before anything is in them.
file(MAKE_DIRECTORY ${CAPTURE})
file(CHMOD ${CAPTURE} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
foreach(f ${transcript} ${stderr_file})
  file(TOUCH ${f})
  file(CHMOD ${f} PERMISSIONS OWNER_READ OWNER_WRITE)
endforeach()

execute_process(COMMAND ${LAUNCHER} --sim ${SIM} --capture ${CAPTURE}
                RESULT_VARIABLE rc OUTPUT_FILE ${transcript} ERROR_FILE ${stderr_file})

set(problems "")
set(shown_files ${transcript} ${stderr_file} ${sim_log})
if(EXISTS ${CAPTURE}/demo-secrets.txt)
  cw_read_secrets(${CAPTURE}/demo-secrets.txt secrets)
  cw_find_secrets("${secrets}" leaks FILES ${shown_files})
  if(leaks)
    string(APPEND problems "a key or token of this run is in the output (hidden below):\n${leaks}\n")
  endif()
else()
  set(secrets "")
  string(APPEND problems "the demo wrote no demo-secrets.txt, so its output could not be checked for secrets\n")
endif()

file(READ ${transcript} out)
file(READ ${stderr_file} err)
if(NOT rc EQUAL 0)
  string(APPEND problems "demo_launcher exited with ${rc}\n")
endif()
if(err MATCHES "WARNING|FATAL")
  string(APPEND problems "the JVM printed a warning or a fatal error\n")
endif()

if(secrets)
  cw_mask_secrets("${secrets}" out)
  cw_mask_secrets("${secrets}" err)
endif()
# The transcript on standard output, as the demo wrote it.
execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${out}")
if(problems)
  if(EXISTS ${sim_log})
    file(READ ${sim_log} sim)
    if(secrets)
      cw_mask_secrets("${secrets}" sim)
    endif()
    set(err "${err}${sim}")
  endif()
  message("${err}")
  message(FATAL_ERROR "demo: ${problems}")
endif()
message("demo: no key or token of the run in its output; transcript in ${transcript}")
