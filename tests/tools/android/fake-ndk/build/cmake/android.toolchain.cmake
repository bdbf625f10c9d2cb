# Stands in for an Android NDK's build/cmake/android.toolchain.cmake in the
# tests, where no NDK can be installed. Like the NDK's file it sets ANDROID; it
# keeps the host's compilers and gives them a sysroot of stand-ins for what the
# NDK has: <android/log.h> and liblog (built here from sysroot/log.c), and the
# JDK's <jni.h>. __ANDROID__ is predefined, as the NDK's clang does, so that the
# library's Android code (the logcat log) is compiled too.
set(ANDROID TRUE)
set(_fake_ndk ${CMAKE_CURRENT_LIST_DIR}/../..)

# The JDK's include folders come from the environment (FAKE_NDK_JNI_INCLUDE,
# separated by ':'), which also reaches the compiler checks that re-read this file.
set(_fake_ndk_flags "-D__ANDROID__ -isystem ${_fake_ndk}/sysroot/include")
string(REPLACE ":" ";" _fake_ndk_jni "$ENV{FAKE_NDK_JNI_INCLUDE}")
foreach(_dir IN LISTS _fake_ndk_jni)
  string(APPEND _fake_ndk_flags " -isystem ${_dir}")
endforeach()
set(CMAKE_C_FLAGS_INIT "${_fake_ndk_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_fake_ndk_flags}")

set(_fake_ndk_lib ${CMAKE_BINARY_DIR}/fake-ndk-sysroot/lib)
if(NOT EXISTS ${_fake_ndk_lib}/liblog.so)
  file(MAKE_DIRECTORY ${_fake_ndk_lib})
  execute_process(COMMAND cc -shared -fPIC -I${_fake_ndk}/sysroot/include -o ${_fake_ndk_lib}/liblog.so
                          ${_fake_ndk}/sysroot/log.c
                  RESULT_VARIABLE _fake_ndk_rc)
  if(NOT _fake_ndk_rc EQUAL 0)
    message(FATAL_ERROR "fake NDK: could not build the liblog stand-in")
  endif()
endif()
list(APPEND CMAKE_LIBRARY_PATH ${_fake_ndk_lib})
