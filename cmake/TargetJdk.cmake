# CODECWRAPPER_TARGET_JDK in a Debian cross build (the jvm-* presets): the JNI
# library and every test that embeds a JVM are built for the target against
# Debian's OpenJDK of that architecture and run in it under qemu-user.
#
# cmake/make-jvm-sysroot.sh makes (or reuses) a sysroot with that JDK and the C
# and C++ runtime under CODECWRAPPER_JVM_SYSROOTS; qemu takes it as its loader
# prefix, since the cross toolchain's /usr/<triple> has no zlib, which the JVM
# needs. The host's javac still compiles the Java classes: class files are the
# same everywhere.
if(NOT CMAKE_CROSSCOMPILING OR NOT CODECWRAPPER_TARGET_TRIPLE)
  message(FATAL_ERROR "CODECWRAPPER_TARGET_JDK needs one of the Debian cross toolchains in cmake/toolchains")
endif()
if(CODECWRAPPER_TARGET_TRIPLE MATCHES "^aarch64-")
  set(_cw_jdk_arch arm64)
elseif(CODECWRAPPER_TARGET_TRIPLE MATCHES "^arm-.*gnueabihf$")
  set(_cw_jdk_arch armhf)
else()
  message(FATAL_ERROR "CODECWRAPPER_TARGET_JDK: no target JDK known for ${CODECWRAPPER_TARGET_TRIPLE} (arm64 and armhf are)")
endif()

if(DEFINED ENV{CODECWRAPPER_JVM_SYSROOTS} AND NOT "$ENV{CODECWRAPPER_JVM_SYSROOTS}" STREQUAL "")
  set(_cw_sysroots_default "$ENV{CODECWRAPPER_JVM_SYSROOTS}")
else()
  # Beside the presets' build folders, so that a fresh build folder reuses it.
  set(_cw_sysroots_default "${CMAKE_SOURCE_DIR}/build/jvm-sysroots")
endif()
set(CODECWRAPPER_JVM_SYSROOTS "${_cw_sysroots_default}" CACHE PATH
    "Folder that holds the target JDK sysroots (one per architecture)")

execute_process(
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/make-jvm-sysroot.sh ${_cw_jdk_arch} ${CODECWRAPPER_JVM_SYSROOTS}
  OUTPUT_VARIABLE _cw_sysroot OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _cw_sysroot_rc)
if(NOT _cw_sysroot_rc EQUAL 0)
  message(FATAL_ERROR "No ${_cw_jdk_arch} JDK sysroot (cmake/make-jvm-sysroot.sh exited ${_cw_sysroot_rc}; "
                      "its message is above)")
endif()
string(REGEX REPLACE ".*\n" "" _cw_sysroot "${_cw_sysroot}")
set(_cw_jdk "${_cw_sysroot}/usr/lib/jvm/java-17-openjdk-${_cw_jdk_arch}")

set(CODECWRAPPER_QEMU_LD_PREFIX "${_cw_sysroot}" CACHE PATH
    "Root under which qemu-user finds the target's dynamic loader and libraries" FORCE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CODECWRAPPER_ENV} QEMU_LD_PREFIX=${CODECWRAPPER_QEMU_LD_PREFIX} ${CODECWRAPPER_QEMU})
set(JAVA_HOME "${_cw_jdk}")
set(JAVA_JVM_LIBRARY "${_cw_jdk}/lib/server/libjvm.so" CACHE FILEPATH "The target JDK's libjvm.so" FORCE)
set(JAVA_INCLUDE_PATH "${_cw_jdk}/include" CACHE PATH "The target JDK's jni.h" FORCE)
set(JAVA_INCLUDE_PATH2 "${_cw_jdk}/include/linux" CACHE PATH "The target JDK's jni_md.h" FORCE)
message(STATUS "Target JDK: ${_cw_jdk} (qemu loader prefix ${_cw_sysroot})")
