# Toolchain of the android-* presets: the Android NDK named by ANDROID_NDK_HOME
# or ANDROID_NDK_ROOT. The presets set ANDROID_ABI, ANDROID_PLATFORM and
# ANDROID_STL; this file only finds the NDK's own toolchain file.
include(${CMAKE_CURRENT_LIST_DIR}/../AndroidNdk.cmake)
include("${CODECWRAPPER_NDK_TOOLCHAIN}")
