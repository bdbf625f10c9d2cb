# demo_launcher's command line, without a gateway: its version and help, bad
# arguments, a gateway or simulator that is not there (one line, no Java stack
# trace, no run folder left behind), the new folder each run gets without
# --capture, and a capture folder that holds another run's files (refused,
# nothing written over).
#   cmake -DLAUNCHER=demo_launcher -DVERSION=X.Y.Z -DWORK=DIR -DRUNS=DIR -P cli_check.cmake
# RUNS is the folder under which the launcher makes a run's folder.
cmake_minimum_required(VERSION 3.22)
foreach(v LAUNCHER VERSION WORK RUNS)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "cli_check.cmake needs -D${v}=...")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

set(failures "")
# run(<name> <expected exit status> args...): sets <name>_out and <name>_err.
macro(run name expect)
  execute_process(COMMAND ${LAUNCHER} ${ARGN} RESULT_VARIABLE _rc OUTPUT_VARIABLE ${name}_out ERROR_VARIABLE ${name}_err)
  if(NOT _rc STREQUAL "${expect}")
    string(APPEND failures "${name}: exit status ${_rc}, expected ${expect}\n${${name}_out}${${name}_err}\n")
  endif()
endmacro()
macro(expect name what regex)
  if(NOT "${${name}_${what}}" MATCHES "${regex}")
    string(APPEND failures "${name}: ${what} does not match '${regex}':\n${${name}_${what}}\n")
  endif()
endmacro()

run(version 0 --version)
expect(version out "^demo_launcher ${VERSION}\n$")
run(help 0 --help)
expect(help out "^usage: demo_launcher [^\n]*\n.*--version.*\nexit status: 0 [^\n]*; 1 .* 2 bad arguments")

# What can be checked before the run is checked before anything is created:
# name | exit status | arguments | message
set(refused_early
  "bad|2|--colour|unknown option '--colour'\nusage: demo_launcher"
  "no_value|2|--capture|--capture needs a value\nusage: demo_launcher"
  "no_port|2|--connect,nohost|--connect takes HOST:PORT, got 'nohost'\nusage: demo_launcher"
  "bad_port|2|--connect,127.0.0.1:65536|--connect takes HOST:PORT, got '127.0.0.1:65536'"
  "no_host|1|--connect,nohost.invalid:1|cannot connect to nohost.invalid:1: cannot resolve nohost.invalid: [^\n]+\n$"
  "no_sim|1|--sim,${WORK}/nonexistent|cannot start the simulator [^\n]*/nonexistent: No such file or directory\n$"
  "sim_folder|1|--sim,${WORK}|cannot start the simulator [^\n]*: not a file\n$")
set(checked_names "")
file(GLOB runs_before LIST_DIRECTORIES true "${RUNS}/*")
foreach(case IN LISTS refused_early)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 status)
  list(GET case 2 args)
  list(GET case 3 message)
  string(REPLACE "," ";" args "${args}")
  run(${name} ${status} ${args})
  expect(${name} err "^demo_launcher: ${message}")
  if(NOT "${${name}_out}" STREQUAL "")
    string(APPEND failures "${name}: wrote to stdout, so it went on to the run:\n${${name}_out}\n")
  endif()
  list(APPEND checked_names ${name})
endforeach()
file(GLOB runs_after LIST_DIRECTORIES true "${RUNS}/*")
if(NOT runs_after STREQUAL runs_before)
  string(APPEND failures "arguments refused before the run left folders under ${RUNS}: ${runs_after}\n")
endif()

# Nothing listens on port 1 of the loopback: the connection is refused. That
# shows only once the run has its folder, and since it wrote nothing there the
# folder goes again.
run(refused 1 --connect 127.0.0.1:1)
expect(refused err "^demo_launcher: cannot connect to 127.0.0.1:1: Connection refused\ndemo_launcher: the run wrote nothing into [^\n]+; removed it\n$")
expect(refused out "^capture: [^\n]+ [(]a new folder for this run[)]\n")
if(refused_out MATCHES "^capture: ([^\n]+) [(]a new folder" AND EXISTS "${CMAKE_MATCH_1}")
  string(APPEND failures "refused: the empty run folder ${CMAKE_MATCH_1} is still there\n")
endif()
file(GLOB runs_after LIST_DIRECTORIES true "${RUNS}/*")
if(NOT runs_after STREQUAL runs_before)
  string(APPEND failures "the refused run left folders under ${RUNS}: ${runs_after}\n")
endif()

# A simulator that exits at once: the run fails after it has written the
# simulator's log, which its folder keeps. Without --capture each run gets a
# new owner-only folder of its own.
find_program(FALSE_PROGRAM false REQUIRED)
set(folders "")
foreach(n 1 2)
  run(gone${n} 1 --sim ${FALSE_PROGRAM})
  expect(gone${n} out "^capture: [^\n]+ [(]a new folder for this run[)]\n")
  expect(gone${n} out "FAILED, the simulator did not say where it listens")
  if(gone${n}_out MATCHES "^capture: ([^\n]+) [(]a new folder")
    set(folder "${CMAKE_MATCH_1}")
    execute_process(COMMAND stat -c %a "${folder}" OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT mode STREQUAL "700")
      string(APPEND failures "run folder ${folder} has mode ${mode}, expected 700\n")
    endif()
    if(NOT EXISTS "${folder}/gateway_sim.log")
      string(APPEND failures "run folder ${folder} lost what the run wrote\n")
    endif()
    list(APPEND folders "${folder}")
  endif()
endforeach()
list(LENGTH folders n)
list(REMOVE_DUPLICATES folders)
list(LENGTH folders distinct)
if(NOT n EQUAL 2 OR NOT distinct EQUAL 2)
  string(APPEND failures "two runs without --capture did not get two folders: ${folders}\n")
endif()
foreach(folder IN LISTS folders)
  file(REMOVE_RECURSE "${folder}")
endforeach()

# A folder with another run's files is refused before anything is written.
file(MAKE_DIRECTORY ${WORK}/used)
file(WRITE ${WORK}/used/demo-keys.txt "10001=00112233445566778899aabbccddeeff\n")
run(used 2 --connect 127.0.0.1:1 --capture ${WORK}/used)
expect(used err "^demo_launcher: [^\n]*/used already holds the files of another run [(]demo-keys.txt[)]")
file(READ ${WORK}/used/demo-keys.txt kept)
if(NOT kept STREQUAL "10001=00112233445566778899aabbccddeeff\n")
  string(APPEND failures "used: demo-keys.txt was changed\n")
endif()

foreach(name version help ${checked_names} refused gone1 gone2 used)
  if("${${name}_out}${${name}_err}" MATCHES "Exception|\tat |demo: ")
    string(APPEND failures "${name}: a stack trace or another tool's name in the output:\n${${name}_err}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message("demo_launcher: version, help, bad arguments, a refused connection and the run folders as expected")
