# Toolchain of the android-* presets: the Android NDK named by ANDROID_NDK_HOME.
# The presets set ANDROID_ABI, ANDROID_PLATFORM and ANDROID_STL; this file only
# finds the NDK's own toolchain file and says clearly when there is none.
set(_cw_ndk "$ENV{ANDROID_NDK_HOME}")
if(_cw_ndk STREQUAL "")
  message(FATAL_ERROR
    "The android-* presets build with the Android NDK, and ANDROID_NDK_HOME is not set.\n"
    "Set it to the NDK's directory (the one holding build/cmake/android.toolchain.cmake), e.g.\n"
    "  ANDROID_NDK_HOME=$HOME/Android/Sdk/ndk/<version> cmake --preset android-arm64-v8a")
endif()
set(_cw_ndk_toolchain "${_cw_ndk}/build/cmake/android.toolchain.cmake")
if(NOT EXISTS "${_cw_ndk_toolchain}")
  message(FATAL_ERROR
    "ANDROID_NDK_HOME is '${_cw_ndk}', but it holds no build/cmake/android.toolchain.cmake: "
    "point it at an Android NDK.")
endif()
include("${_cw_ndk_toolchain}")
