# Installs the build tree into a scratch prefix, checks what landed there, then
# builds and runs a consumer project against it.
# Expects BUILD_DIR, SOURCE_DIR, WORK_DIR, GENERATOR and CXX_COMPILER.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/step.cmake)

step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
message(STATUS "installed:\n  ${installed}")
foreach(required
    "lib[^/]*/libcodecwrapper\\.so"
    "include/brel/buffer\\.h" "include/brel/kvi_stream\\.h" "include/brel/request_packet\\.h"
    "include/sorn/uni_attribute\\.h" "include/sorn/uni_packet\\.h"
    "include/codecwrapper/codecwrapper\\.h"
    "lib[^/]*/cmake/CodecWrapper/CodecWrapperConfig\\.cmake"
    "lib[^/]*/cmake/CodecWrapper/CodecWrapperConfigVersion\\.cmake"
    "lib[^/]*/cmake/CodecWrapper/CodecWrapperTargets\\.cmake")
  set(found OFF)
  foreach(f IN LISTS installed)
    if(f MATCHES "^${required}$")
      set(found ON)
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "not installed: ${required}")
  endif()
endforeach()
# Only the shared library ships: no static parts, no tools, no private headers.
foreach(f IN LISTS installed)
  if(f MATCHES "\\.a$" OR f MATCHES "^bin/" OR f MATCHES "gateway|dissect" OR f MATCHES "^include/(codec|sso|auth|crypt|jni|platform)/")
    message(FATAL_ERROR "installed but private: ${f}")
  endif()
endforeach()

step(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
     -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix})
step(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
step(${WORK_DIR}/build/package_consumer)
