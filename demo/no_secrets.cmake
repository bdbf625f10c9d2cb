# Fails when a key or token of the demo's run is in any of the files named
# after --:
#   cmake -DSECRETS=demo-secrets.txt -P no_secrets.cmake -- FILE...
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
message("none of the run's ${n} keys and tokens in ${count} files")
