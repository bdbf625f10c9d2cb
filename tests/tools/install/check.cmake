# Installs the build tree into a scratch prefix, checks what landed there, then
# builds and runs a consumer project against it.
# Expects BUILD_DIR, SOURCE_DIR, WORK_DIR, GENERATOR, CXX_COMPILER, C_COMPILER
# and JAVA_DIR (the tree's java/, whose sources and keep rules the prefix must
# hold as they are); EMULATOR, when not empty, is the command (words joined by
# "|") that runs the consumer.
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
    "lib[^/]*/cmake/CodecWrapper/CodecWrapperTargets\\.cmake"
    "share/codecwrapper/java/src/com/morvane/velmira/base/util/CodecWarpper\\.java"
    "share/codecwrapper/java/src/com/morvane/velmira/base/remote/FromServiceMsg\\.java"
    "share/codecwrapper/codecwrapper-host\\.jar"
    "share/codecwrapper/consumer-rules\\.pro")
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

# The package's config file holds no condition that configure already decided.
file(GLOB config ${prefix}/lib*/cmake/CodecWrapper/CodecWrapperConfig.cmake)
file(STRINGS ${config} decided REGEX "if[(] *(ON|OFF|TRUE|FALSE|YES|NO|1|0) *[)]")
if(decided)
  message(FATAL_ERROR "${config} holds a condition decided at configure time: ${decided}")
endif()

# The sources and the keep rules as the tree has them.
set(data ${prefix}/share/codecwrapper)
foreach(f
    java/src/com/morvane/velmira/base/util/CodecWarpper.java
    java/src/com/morvane/velmira/base/remote/FromServiceMsg.java
    consumer-rules.pro)
  string(REGEX REPLACE "^java/" "" tree_file ${f})
  step(${CMAKE_COMMAND} -E compare_files ${JAVA_DIR}/${tree_file} ${data}/${f})
endforeach()
# The jar holds the compiled host classes, as Java 8 class files (major
# version 52) that every Android build tool reads.
set(jar_dir ${WORK_DIR}/jar)
file(ARCHIVE_EXTRACT INPUT ${data}/codecwrapper-host.jar DESTINATION ${jar_dir})
foreach(cls
    com/morvane/velmira/base/util/CodecWarpper.class
    com/morvane/velmira/base/util/CodecWarpper$Listener.class
    com/morvane/velmira/base/remote/FromServiceMsg.class)
  if(NOT EXISTS ${jar_dir}/${cls})
    message(FATAL_ERROR "the installed jar holds no ${cls}")
  endif()
  file(READ ${jar_dir}/${cls} head LIMIT 8 HEX)
  if(NOT head MATCHES "^cafebabe00000034$")
    message(FATAL_ERROR "${cls} in the installed jar is not a Java 8 class file: ${head}")
  endif()
endforeach()

step(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
     -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix})
step(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
string(REPLACE "|" ";" emulator "${EMULATOR}")
step(${emulator} ${WORK_DIR}/build/package_consumer)
