# The SSO body key used whenever no account key applies. Client and gateway must
# share it, so it is fixed at build time: 32 hex digits, 16 bytes.
set(CODECWRAPPER_FALLBACK_KEY "00000000000000000000000000000000" CACHE STRING
    "Fallback SSO body key, 32 hex digits (16 bytes)")

if(NOT CODECWRAPPER_FALLBACK_KEY MATCHES "^[0-9A-Fa-f]+$")
  message(FATAL_ERROR "CODECWRAPPER_FALLBACK_KEY must hold only hex digits, got '${CODECWRAPPER_FALLBACK_KEY}'")
endif()
string(LENGTH "${CODECWRAPPER_FALLBACK_KEY}" _fk_len)
if(NOT _fk_len EQUAL 32)
  message(FATAL_ERROR "CODECWRAPPER_FALLBACK_KEY must be exactly 32 hex digits (16 bytes), got ${_fk_len}")
endif()

set(CODECWRAPPER_FALLBACK_KEY_BYTES "")
foreach(_i RANGE 0 30 2)
  string(SUBSTRING "${CODECWRAPPER_FALLBACK_KEY}" ${_i} 2 _byte)
  string(APPEND CODECWRAPPER_FALLBACK_KEY_BYTES "0x${_byte}, ")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/fallback_key.h.in
               ${CMAKE_BINARY_DIR}/generated/fallback_key.h @ONLY)

# The generated header, for the targets that need the key: the frame code
# (privately), the gateway's side in tools/, tests, fuzz targets and benchmarks.
add_library(cw_fallback_key INTERFACE)
target_include_directories(cw_fallback_key INTERFACE ${CMAKE_BINARY_DIR}/generated)
