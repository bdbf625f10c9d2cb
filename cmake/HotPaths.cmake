# The size build's hot paths: the few source files whose time is the
# library's time, compiled for speed inside a build that is otherwise
# compiled for size.
#
# MinSizeRel (the android-* presets, the host minsize preset that stands in for
# them, and any other build of that type, such as a Gradle build told to use it)
# compiles everything with -Os. The files below are built with
# CODECWRAPPER_HOT_FLAGS on top of that (the later -O wins); every other build
# type is left as it is (RelWithDebInfo is -O2 and Release -O3 throughout). This
# file is the one place that names them, by role, so that what minsize measures
# is what ships. A file renamed or added on a hot path is listed here; configure
# stops on a listed file that does not exist.
#
# Roles (bench/README.md, "The build that ships: hot paths at -O2", measures
# each; -O3 on them, or the heads at -O2 too, would not fit the size budget):
#   cipher   the block cipher and its per-thread random bytes (every request
#            body, and every response packet fed alone)
#   lanes    the decryption lanes: the batch scheduler and the kernel of the
#            target's instruction set (several packets per receive call)
#   receive  the receive session (buffer, cutting, decoding) and the JNI sink
#            that turns each packet into Java calls
#   request  the frame, the kept clear packet of the heartbeat, the request
#            encoder and the reading of its Java texts
#   entry    the exported native methods themselves (measured, left out of
#            the default: no faster)

# The library's own code is -Os in MinSizeRel whatever the toolchain adds to
# that build type: CMake's Android support appends the NDK's release flags
# (its optimisation level among them) to Release, RelWithDebInfo and
# MinSizeRel alike, which the presets override but a Gradle build does not.
target_compile_options(codecwrapper_library_flags INTERFACE $<$<CONFIG:MinSizeRel>:-Os>)

set(_cw_hot_cipher src/crypt/orl_crypt.cpp src/crypt/random_bytes.cpp)
set(_cw_hot_lanes src/crypt/decrypt_batch.cpp src/crypt/lanes_x86.cpp src/crypt/lanes_avx2.cpp
                  src/crypt/lanes_neon.cpp)
set(_cw_hot_receive src/receive/session.cpp src/receive/batch.cpp src/receive/recv_buffer.cpp src/codec/codec_warpper.cpp
                    src/codec/string_cache.cpp)
set(_cw_hot_request src/sso/sso_data.cpp src/sso/kept_clear.cpp src/codec/request_encoder.cpp
                    src/codec/java_text.cpp)
set(_cw_hot_entry src/jni/natives.cpp)
# Measured and left at -Os (not in the default list): the heads, the key store
# and the short-head list, which every request passes through once.
set(_cw_hot_heads src/sso/sso_req_head.cpp src/sso/sso_head.cpp src/sso/simple_uin.cpp src/auth/auth_data.cpp)

set(CODECWRAPPER_HOT_ROLES "cipher;lanes;receive;request"
    CACHE STRING "MinSizeRel: the roles of source files compiled with CODECWRAPPER_HOT_FLAGS (cmake/HotPaths.cmake)")
set(CODECWRAPPER_HOT_FLAGS "-O2"
    CACHE STRING "MinSizeRel: compile options of the hot source files, after the build type's own")

# The library target of each source folder, whose directory scope holds the
# file's properties.
set(_cw_hot_dir_target_src/crypt cw_crypt)
set(_cw_hot_dir_target_src/receive cw_receive)
set(_cw_hot_dir_target_src/sso cw_sso)
set(_cw_hot_dir_target_src/codec cw_codec)
set(_cw_hot_dir_target_src/jni cw_jni)
set(_cw_hot_dir_target_src/auth cw_auth)

set(_cw_hot_options "")
foreach(_flag IN LISTS CODECWRAPPER_HOT_FLAGS)
  list(APPEND _cw_hot_options "$<$<CONFIG:MinSizeRel>:${_flag}>")
endforeach()
foreach(_role IN LISTS CODECWRAPPER_HOT_ROLES)
  if(NOT DEFINED _cw_hot_${_role})
    message(FATAL_ERROR "CODECWRAPPER_HOT_ROLES: no role '${_role}' in cmake/HotPaths.cmake")
  endif()
  foreach(_file IN LISTS _cw_hot_${_role})
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${_file})
      message(FATAL_ERROR "cmake/HotPaths.cmake: ${_file} (role ${_role}) does not exist; list the file that took its place")
    endif()
    get_filename_component(_dir ${_file} DIRECTORY)
    set(_target ${_cw_hot_dir_target_${_dir}})
    if(NOT _target)
      message(FATAL_ERROR "cmake/HotPaths.cmake: no library target known for ${_dir}")
    endif()
    if(TARGET ${_target})
      set_property(SOURCE ${PROJECT_SOURCE_DIR}/${_file} TARGET_DIRECTORY ${_target}
                   APPEND PROPERTY COMPILE_OPTIONS ${_cw_hot_options})
    endif()
  endforeach()
endforeach()
