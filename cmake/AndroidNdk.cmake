# Finds the Android NDK for the android-* presets: ANDROID_NDK_HOME, else
# ANDROID_NDK_ROOT (the two environment variables in common use). Sets
# CODECWRAPPER_NDK_TOOLCHAIN to the NDK's own toolchain file, or stops configure
# with one clear message.
#
# The top-level list file includes this before project() when the toolchain is
# cmake/toolchains/android.cmake: an error there ends the run at once, where
# the same error inside the toolchain file (read by project()) would be followed
# by CMake's misleading complaints about the generator and the compilers.
set(_cw_ndk "$ENV{ANDROID_NDK_HOME}")
set(_cw_ndk_var ANDROID_NDK_HOME)
if(_cw_ndk STREQUAL "")
  set(_cw_ndk "$ENV{ANDROID_NDK_ROOT}")
  set(_cw_ndk_var ANDROID_NDK_ROOT)
endif()
if(_cw_ndk STREQUAL "")
  message(FATAL_ERROR
    "The android-* presets build with the Android NDK, and neither ANDROID_NDK_HOME nor ANDROID_NDK_ROOT is set.\n"
    "Set one to the NDK's directory (the one holding build/cmake/android.toolchain.cmake), e.g.\n"
    "  ANDROID_NDK_HOME=$HOME/Android/Sdk/ndk/<version> cmake --workflow --preset android-arm64-v8a")
endif()
set(CODECWRAPPER_NDK_TOOLCHAIN "${_cw_ndk}/build/cmake/android.toolchain.cmake")
if(NOT EXISTS "${CODECWRAPPER_NDK_TOOLCHAIN}")
  message(FATAL_ERROR
    "${_cw_ndk_var} is '${_cw_ndk}', but it holds no build/cmake/android.toolchain.cmake: "
    "point it at an Android NDK.")
endif()
