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
# Expects MODE, SOURCE_DIR, WORK_DIR, FAKE_NDK, GENERATOR, READELF, STRIP and ALIGN_CHECK.
file(REMOVE_RECURSE ${WORK_DIR})
set(build ${WORK_DIR}/build)
set(key 00112233445566778899aabbccddeeff)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/step.cmake)

if(MODE STREQUAL "preset")
  step(${CMAKE_COMMAND} -E env --unset=ANDROID_NDK_HOME ANDROID_NDK_ROOT=${FAKE_NDK}
       ${CMAKE_COMMAND} -S ${SOURCE_DIR} --preset android-arm64-v8a -B ${build}
       -DCODECWRAPPER_FALLBACK_KEY=${key})
  set(lib ${build}/src/jni/libcodecwrapper.so)
else()
  set(symbols "")
  if(MODE STREQUAL "gradle_symbols")
    set(symbols -DCODECWRAPPER_STRIP=OFF)
  endif()
  # What the Gradle plugin passes (ABI, platform, build type, output folder),
  # plus the arguments of the externalNativeBuild block.
  set(out_dir ${WORK_DIR}/lib/arm64-v8a)
  step(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
       -DCMAKE_TOOLCHAIN_FILE=${FAKE_NDK}/build/cmake/android.toolchain.cmake
       -DANDROID_ABI=arm64-v8a -DANDROID_PLATFORM=android-24 -DCMAKE_BUILD_TYPE=RelWithDebInfo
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

file(READ ${build}/generated/fallback_key.h header)
if(NOT header MATCHES "0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff")
  message(FATAL_ERROR "the fallback key given to configure is not the one built in")
endif()
