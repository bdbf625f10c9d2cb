# Fails unless every path after -- is owner-only (no group or other bit):
#   cmake -P owner_only.cmake -- PATH...
# Captures and key files hold a session's tokens and keys in clear.
cmake_minimum_required(VERSION 3.22)
include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/SecretScan.cmake)
cw_args_after_separator(paths)
if(NOT paths)
  message(FATAL_ERROR "no paths after --")
endif()
cw_find_open_files(open PATHS ${paths})
if(open)
  message(FATAL_ERROR "not owner-only:\n${open}")
endif()
list(LENGTH paths n)
message("${n} paths owner-only")
