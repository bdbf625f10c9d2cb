# Included right after project(codecwrapper) in the cross builds
# (CMAKE_PROJECT_codecwrapper_INCLUDE):
# GoogleTest built from Debian's sources (libgtest-dev) for the target, since
# the host's prebuilt libraries are of no use there. find_package(GTest) in
# tests/ is redirected to these targets.
set(CODECWRAPPER_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build for the target")
if(NOT EXISTS ${CODECWRAPPER_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${CODECWRAPPER_GTEST_SOURCE_DIR} (Debian: libgtest-dev)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${CODECWRAPPER_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(_cw_lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${_cw_lib})
    add_library(GTest::${_cw_lib} ALIAS ${_cw_lib})
  endif()
endforeach()
# A config file in the redirect folder wins over every other search.
file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config.cmake
     "# GoogleTest is built in this tree for the target.\nset(GTest_FOUND TRUE)\n")
