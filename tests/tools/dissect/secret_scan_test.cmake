# The search and the hiding that keep the runs' keys and tokens out of what
# the tests show (cmake/SecretScan.cmake), on planted secrets:
#   cmake -DWORK=DIR -P secret_scan_test.cmake
cmake_minimum_required(VERSION 3.22)
file(MAKE_DIRECTORY ${WORK})
include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/SecretScan.cmake)

set(key 00112233445566778899aabbccddeeff)
set(token 0badc0ffee15900d)
file(WRITE ${WORK}/secrets.txt "# planted\nkey=${key}\n\nreqToken=0BADC0FFEE15900D\n")
cw_read_secrets(${WORK}/secrets.txt secrets)
if(NOT secrets STREQUAL "key=${key};reqToken=${token}")
  message(FATAL_ERROR "read '${secrets}'")
endif()

# file | contents (hex when it starts with "hex:") | what must be reported, or "" for nothing
set(cases
  "clean|payload 00112233445566 (7 bytes): less than 8 bytes of a secret is no leak|"
  "whole|key=${key}|key \\(16 bytes\\) appears as hex in .*/whole, at byte 4"
  "upper prefix|line one\npayload 00000014001122334455667788..|key \\(16 bytes\\) appears as hex in .*/upper prefix, at byte 25"
  "tail|x 8899AABBCCDDEEFF|key .*, at byte 2"
  "odd stretch|2233445566778899|key .*, at byte 0"
  "raw|hex:7a7a0badc0ffee15900d|reqToken \\(8 bytes\\) appears as raw bytes in .*/raw, at byte 2"
  "raw off a byte boundary|hex:70badc0ffee15900d0|"
  "after a zero byte|hex:00112233445566778899aabbccddeeff0a3062616463306666656531353930306430|key .* as raw bytes .*, at byte 0\nreqToken .* as hex .*, at byte 17")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" c "${c}")
  list(GET c 0 name)
  list(GET c 1 text)
  list(GET c 2 expected)
  string(REPLACE "\\n" "\n" text "${text}")
  if(text MATCHES "^hex:(.*)")
    # Raw bytes through coreutils' printf: CMake strings cannot hold every byte.
    string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${CMAKE_MATCH_1}")
    execute_process(COMMAND printf "${escaped}" OUTPUT_FILE "${WORK}/${name}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "printf failed")
    endif()
  else()
    file(WRITE "${WORK}/${name}" "${text}")
  endif()
  cw_find_secrets("${secrets}" found FILES "${WORK}/${name}")
  if(expected STREQUAL "" AND NOT found STREQUAL "")
    message(FATAL_ERROR "${name}: reported '${found}'")
  elseif(NOT expected STREQUAL "" AND NOT found MATCHES "^${expected}$")
    message(FATAL_ERROR "${name}: reported '${found}', expected '${expected}'")
  endif()
  if(found MATCHES "${key}|${token}")
    message(FATAL_ERROR "${name}: the report shows the secret")
  endif()
endforeach()

# Hiding: every hex run holding a stretch of a secret goes, whatever its case;
# everything else stays.
set(text "payload 00000014${key}0000000c.. ksid=6b736964 token=0BADC0FFEE15900D seq=00112233445566")
cw_mask_secrets("${secrets}" text)
set(expected "payload <key hidden>.. ksid=6b736964 token=<reqToken hidden> seq=00112233445566")
if(NOT text STREQUAL expected)
  message(FATAL_ERROR "hidden as '${text}', expected '${expected}'")
endif()

# Owner-only captures: any group or other bit on a file or a folder is
# reported with its mode, a missing path too; 0600 and 0700 are not.
file(MAKE_DIRECTORY ${WORK}/perm ${WORK}/perm/open-dir)
file(WRITE ${WORK}/perm/private.bin "x")
file(WRITE ${WORK}/perm/readable.bin "x")
file(WRITE ${WORK}/perm/group.bin "x")
file(CHMOD ${WORK}/perm PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(CHMOD ${WORK}/perm/private.bin PERMISSIONS OWNER_READ OWNER_WRITE)
file(CHMOD ${WORK}/perm/readable.bin PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(CHMOD ${WORK}/perm/group.bin PERMISSIONS OWNER_READ GROUP_WRITE)
file(CHMOD ${WORK}/perm/open-dir PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE WORLD_EXECUTE)
cw_find_open_files(open PATHS ${WORK}/perm ${WORK}/perm/private.bin)
if(NOT open STREQUAL "")
  message(FATAL_ERROR "owner-only paths reported: ${open}")
endif()
cw_find_open_files(open PATHS ${WORK}/perm/readable.bin ${WORK}/perm/group.bin ${WORK}/perm/open-dir ${WORK}/perm/gone)
set(expected "[^\n]*/readable.bin has mode 644: others may read it\n[^\n]*/group.bin has mode 420: others may read it\n"
             "[^\n]*/open-dir has mode 701: others may read it\n[^\n]*/gone is missing")
string(CONCAT expected ${expected})
if(NOT open MATCHES "^${expected}$")
  message(FATAL_ERROR "reported '${open}'")
endif()
