# Configures and builds the project the way an Android build drives it, with
# the stand-in NDK of fake-ndk/, then checks what came out: one stripped
# libcodecwrapper.so with every LOAD segment aligned to 16 KiB, nothing else
# linked, no jar, and the fallback key given on the command line.
#   MODE=preset  cmake --preset android-arm64-v8a, the NDK named by ANDROID_NDK_ROOT
#   MODE=gradle  the NDK's toolchain file and the arguments docs/android.md gives
#                the Gradle plugin, no presets
#   MODE=gradle_symbols  the same with CODECWRAPPER_STRIP=OFF: the library keeps
#                its symbols and debug information and has a build ID, which
#                the stripped copy made from it keeps
#   MODE=gradle_minsize  the same told to build MinSizeRel (docs/android.md):
#                the flags of the preset, whatever the toolchain adds
# Expects MODE, SOURCE_DIR, WORK_DIR, FAKE_NDK, GENERATOR, READELF, STRIP and ALIGN_CHECK.
file(REMOVE_RECURSE ${WORK_DIR})
set(build ${WORK_DIR}/build)
set(key 00112233445566778899aabbccddeeff)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/step.cmake)

if(MODE STREQUAL "preset")
  step(${CMAKE_COMMAND} -E env --unset=ANDROID_NDK_HOME ANDROID_NDK_ROOT=${FAKE_NDK}
       ${CMAKE_COMMAND} -S ${SOURCE_DIR} --preset android-arm64-v8a -B ${build}
       -DCODECWRAPPER_FALLBACK_KEY=${key} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
  set(lib ${build}/src/jni/libcodecwrapper.so)
else()
  set(symbols "")
  set(build_type RelWithDebInfo)
  if(MODE STREQUAL "gradle_symbols")
    set(symbols -DCODECWRAPPER_STRIP=OFF)
  elseif(MODE STREQUAL "gradle_minsize")
    # The block's arguments come after the plugin's: its build type wins.
    set(symbols -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
  endif()
  # What the Gradle plugin passes (ABI, platform, build type, output folder),
  # plus the arguments of the externalNativeBuild block.
  set(out_dir ${WORK_DIR}/lib/arm64-v8a)
  step(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
       -DCMAKE_TOOLCHAIN_FILE=${FAKE_NDK}/build/cmake/android.toolchain.cmake
       -DANDROID_ABI=arm64-v8a -DANDROID_PLATFORM=android-24 -DCMAKE_BUILD_TYPE=${build_type}
       -DCMAKE_LIBRARY_OUTPUT_DIRECTORY=${out_dir}
       -DCODECWRAPPER_FALLBACK_KEY=${key} -DCODECWRAPPER_TESTS=OFF -DCODECWRAPPER_WERROR=OFF
       -DANDROID_STL=c++_static -DANDROID_SUPPORT_FLEXIBLE_PAGE_SIZES=ON ${symbols})
  set(lib ${out_dir}/libcodecwrapper.so)
endif()
step(${CMAKE_COMMAND} --build ${build})

# Exactly one linked ELF file (objects aside) and no jar: the library.
file(GLOB_RECURSE files LIST_DIRECTORIES false ${WORK_DIR}/*)
set(linked "")
foreach(f IN LISTS files)
  if(f MATCHES "/CMakeFiles/|/fake-ndk-sysroot/|\\.o$")
    continue()
  endif()
  if(f MATCHES "\\.jar$")
    message(FATAL_ERROR "an Android build made a jar: ${f}")
  endif()
  file(READ ${f} magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    list(APPEND linked ${f})
  endif()
endforeach()
if(NOT linked STREQUAL lib)
  message(FATAL_ERROR "an Android build should link only ${lib}, it linked: ${linked}")
endif()

execute_process(COMMAND ${READELF} -S -W ${lib} OUTPUT_VARIABLE sections)
# The build ID of a library, from its notes.
function(build_id file out)
  execute_process(COMMAND ${READELF} -n -W ${file} OUTPUT_VARIABLE notes)
  if(NOT notes MATCHES "Build ID: ([0-9a-f]+)")
    message(FATAL_ERROR "${file} has no build ID")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
build_id(${lib} id)
if(MODE STREQUAL "gradle_symbols")
  if(NOT sections MATCHES "\\.symtab" OR NOT sections MATCHES "\\.debug_info")
    message(FATAL_ERROR "${lib} was built with CODECWRAPPER_STRIP=OFF but has no symbols or debug information")
  endif()
  # What the plugin packages is that library stripped: the same build ID.
  step(${STRIP} --strip-unneeded -o ${WORK_DIR}/stripped.so ${lib})
  build_id(${WORK_DIR}/stripped.so stripped_id)
  if(NOT stripped_id STREQUAL id)
    message(FATAL_ERROR "stripping changed the build ID: ${id}, then ${stripped_id}")
  endif()
elseif(sections MATCHES "\\.symtab")
  message(FATAL_ERROR "${lib} is not stripped")
endif()
step(${CMAKE_COMMAND} -DLIB=${lib} -DREADELF=${READELF} -DMIN=16384 -P ${ALIGN_CHECK})

# A size build makes what the host minsize preset measures: -Os, and the hot
# paths of cmake/HotPaths.cmake at -O2 after it (the cipher and the receive
# session here), the rest not.
if(MODE MATCHES "^(preset|gradle_minsize)$")
  file(READ ${build}/compile_commands.json commands)
  foreach(hot crypt/orl_crypt.cpp receive/session.cpp)
    if(NOT commands MATCHES "\"command\": \"[^\"]* -Os [^\"]* -O2 [^\"]*src/${hot}\"")
      message(FATAL_ERROR "the preset does not compile the hot file ${hot} with -O2 after -Os")
    endif()
  endforeach()
  if(NOT commands MATCHES "\"command\": \"[^\"]* -Os [^\"]*src/auth/auth_data.cpp\"" OR
     commands MATCHES "\"command\": \"[^\"]* -O2 [^\"]*src/auth/auth_data.cpp\"")
    message(FATAL_ERROR "the preset does not compile the key store at -Os alone")
  endif()
endif()

file(READ ${build}/generated/fallback_key.h header)
if(NOT header MATCHES "0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff")
  message(FATAL_ERROR "the fallback key given to configure is not the one built in")
endif()
