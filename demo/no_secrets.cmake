# Fails when a key or token of the demo's run is in any of the files named
# after --, or when the capture folder CAPTURE or what it holds in clear (the
# connections' streams, the key files) is not owner-only:
#   cmake -DSECRETS=demo-secrets.txt [-DCAPTURE=DIR] -P no_secrets.cmake -- FILE...
# Every file must exist; the message names the secret and where it is, never
# the secret itself.
cmake_minimum_required(VERSION 3.22)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/SecretScan.cmake)

cw_args_after_separator(files)
if(NOT files)
  message(FATAL_ERROR "no files after --")
endif()
foreach(f IN LISTS files)
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "${f} is missing: nothing to check")
  endif()
endforeach()

cw_read_secrets("${SECRETS}" secrets)
list(LENGTH secrets n)
if(n EQUAL 0)
  message(FATAL_ERROR "${SECRETS} lists no secret")
endif()
cw_find_secrets("${secrets}" leaks FILES ${files})
list(LENGTH files count)
if(leaks)
  message(FATAL_ERROR "a key or token of the demo's run is shown:\n${leaks}")
endif()
if(DEFINED CAPTURE)
  set(private ${CAPTURE} ${CAPTURE}/demo-keys.txt ${CAPTURE}/demo-secrets.txt)
  foreach(c 1 2)
    list(APPEND private ${CAPTURE}/demo-c${c}-requests.bin ${CAPTURE}/demo-c${c}-responses.bin)
  endforeach()
  cw_find_open_files(open PATHS ${private})
  if(open)
    message(FATAL_ERROR "the demo's captures are not owner-only:\n${open}")
  endif()
  message("the capture folder, its streams and its key files are owner-only")
endif()
message("none of the run's ${n} keys and tokens in ${count} files")
