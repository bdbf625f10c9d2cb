# Included right after project(codecwrapper) by the coverage preset
# (CMAKE_PROJECT_codecwrapper_INCLUDE): Clang's source-based coverage on every
# target of the project, and the target coverage_report, which merges the
# profiles the test run left and writes the reports of src/ (see
# cmake/coverage-report.cmake). A tool for looking: it checks no figure.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "coverage: source-based coverage needs Clang (CMAKE_CXX_COMPILER=clang++-14)")
endif()
add_compile_options(-fprofile-instr-generate -fcoverage-mapping)
add_link_options(-fprofile-instr-generate)

find_program(CODECWRAPPER_LLVM_PROFDATA NAMES llvm-profdata-14 llvm-profdata REQUIRED)
find_program(CODECWRAPPER_LLVM_COV NAMES llvm-cov-14 llvm-cov REQUIRED)
set(CODECWRAPPER_COVERAGE_DIR ${CMAKE_BINARY_DIR}/coverage)

# Every program and shared library of the tree, for llvm-cov to map the
# profiles back to the sources.
function(_cw_coverage_objects dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      list(APPEND found "$<TARGET_FILE:${t}>")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _cw_coverage_objects(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(_cw_coverage_target)
  _cw_coverage_objects(${CMAKE_SOURCE_DIR} objects)
  string(REPLACE ";" "|" objects "${objects}")
  add_custom_target(coverage_report
    COMMAND ${CMAKE_COMMAND} -DPROFDATA=${CODECWRAPPER_LLVM_PROFDATA} -DCOV=${CODECWRAPPER_LLVM_COV}
            -DPROFILES=${CODECWRAPPER_COVERAGE_DIR}/profiles -DOUT=${CODECWRAPPER_COVERAGE_DIR}
            -DSOURCES=${CMAKE_SOURCE_DIR}/src "-DOBJECTS=${objects}"
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/coverage-report.cmake
    COMMENT "Merging the coverage profiles and writing the reports of src/"
    VERBATIM)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _cw_coverage_target)
