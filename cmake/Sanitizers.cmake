# Instrumented builds. Included from the top-level list file before any target
# is defined, so that every library and test of the tree is built the same way.
#
#   CODECWRAPPER_SANITIZE=address  AddressSanitizer + UndefinedBehaviorSanitizer;
#                                  the first report ends the process
#   CODECWRAPPER_SANITIZE=thread   ThreadSanitizer
#   CODECWRAPPER_FUZZ=ON           libFuzzer coverage plus ASan and UBSan on every
#                                  target (clang only); fuzz/ links the fuzzer
#                                  driver into its executables
set(CODECWRAPPER_SANITIZE "" CACHE STRING "Sanitizer build: address (ASan and UBSan), thread (TSan) or empty")
set_property(CACHE CODECWRAPPER_SANITIZE PROPERTY STRINGS "" address thread)

set(_cw_sanitize_flags "")
# UBSan's vptr check is left out: it compares type_info objects, and with hidden
# visibility each shared object (the library, the test that reads its objects
# through dlsym) has its own, so every cross-object access would look wrong.
if(CODECWRAPPER_SANITIZE STREQUAL "address")
  set(_cw_sanitize_flags -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all)
elseif(CODECWRAPPER_SANITIZE STREQUAL "thread")
  set(_cw_sanitize_flags -fsanitize=thread)
elseif(NOT CODECWRAPPER_SANITIZE STREQUAL "")
  message(FATAL_ERROR "CODECWRAPPER_SANITIZE must be address, thread or empty, not '${CODECWRAPPER_SANITIZE}'")
endif()

if(CODECWRAPPER_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "CODECWRAPPER_FUZZ needs clang (libFuzzer); configure with CMAKE_CXX_COMPILER=clang++")
  endif()
  if(NOT CODECWRAPPER_SANITIZE STREQUAL "")
    message(FATAL_ERROR "CODECWRAPPER_FUZZ brings its own sanitizers; leave CODECWRAPPER_SANITIZE empty")
  endif()
  # Libraries get the coverage hooks only; the fuzzer's main() is linked into
  # the fuzz executables alone (fuzz/CMakeLists.txt).
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
  # Each fuzz target replays its corpus as a test, also when the unit tests
  # are not built.
  enable_testing()
elseif(_cw_sanitize_flags)
  add_compile_options(${_cw_sanitize_flags})
  add_link_options(${_cw_sanitize_flags})
endif()

if(_cw_sanitize_flags OR CODECWRAPPER_FUZZ)
  # Whole stacks in every report.
  add_compile_options(-fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow-based object-size warnings misfire on instrumented code (its
    # manual advises against -Werror with sanitizers): the checks move the
    # range tests out of sight of the warning. The uninstrumented default build
    # keeps them as errors; here the sanitizers check the same accesses at run
    # time instead.
    add_compile_options(-Wno-stringop-overflow -Wno-array-bounds -Wno-maybe-uninitialized)
  endif()
endif()
