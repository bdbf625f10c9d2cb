# Shared part of the Debian cross toolchains: CODECWRAPPER_TARGET_TRIPLE names
# the target (packages g++-<triple> and qemu-user). The target's libraries live
# in /usr/<triple>, which is also where qemu finds the dynamic loader unless
# CODECWRAPPER_QEMU_LD_PREFIX names another root (the jvm-* presets point it at
# a sysroot that holds the target's JDK and the libraries it needs).
set(_cw_triple ${CODECWRAPPER_TARGET_TRIPLE})
set(CMAKE_C_COMPILER ${_cw_triple}-gcc)
set(CMAKE_CXX_COMPILER ${_cw_triple}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${_cw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs (and gtest's test discovery at build time) run through qemu.
# The loader prefix goes in through the environment rather than qemu's -L, so
# that the emulator's words never look like options to a command that passes
# them on (cmake -P scripts read "-L" as their own).
string(REGEX REPLACE "-.*" "" _cw_qemu_arch ${_cw_triple})
find_program(CODECWRAPPER_QEMU qemu-${_cw_qemu_arch} REQUIRED)
find_program(CODECWRAPPER_ENV env REQUIRED)
set(CODECWRAPPER_QEMU_LD_PREFIX /usr/${_cw_triple} CACHE PATH
    "Root under which qemu-user finds the target's dynamic loader and libraries")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CODECWRAPPER_ENV} QEMU_LD_PREFIX=${CODECWRAPPER_QEMU_LD_PREFIX} ${CODECWRAPPER_QEMU})
