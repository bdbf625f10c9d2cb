# Installation and the CMake package, so that an installed tree is found with
# find_package(CodecWrapper) and used through CodecWrapper::<name> targets.
#
# Every target listed here that the build defines goes into the one export
# set, CodecWrapperTargets; adding an installed target means adding its name
# to the list (a target's EXPORT_NAME sets the name it gets after
# CodecWrapper::).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(CODECWRAPPER_INSTALL_TARGETS
  cw_serial      # header-only tagged codec, exported as CodecWrapper::serial
  codecwrapper   # libcodecwrapper.so, exported as CodecWrapper::codecwrapper
)

set(_cw_installed "")
foreach(_cw_target IN LISTS CODECWRAPPER_INSTALL_TARGETS)
  if(TARGET ${_cw_target})
    list(APPEND _cw_installed ${_cw_target})
  endif()
endforeach()

install(TARGETS ${_cw_installed}
  EXPORT CodecWrapperTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# Headers of the tagged codec (brel/ and sorn/).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/serial/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
# The exported data symbols of the shared library (codecwrapper/).
if(TARGET codecwrapper)
  install(FILES ${PROJECT_SOURCE_DIR}/src/jni/include/codecwrapper/codecwrapper.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/codecwrapper)
endif()

# What an app needs beside the library, in the package's data folder
# (share/codecwrapper): the host classes the library binds to, as sources and
# as a jar, and the keep rules for a release build that shrinks its code. The
# sources and the rules are plain files, so they are installed by every build
# of the library, an Android one included; the jar only where Java is built.
set(CODECWRAPPER_DATA_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/codecwrapper)
# The package config's line for the jar: set only where this build installs one.
set(CODECWRAPPER_CONFIG_JAR "# (no jar: this build compiled no Java)")
if(TARGET codecwrapper)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/java/src/
    DESTINATION ${CODECWRAPPER_DATA_INSTALL_DIR}/java/src
    FILES_MATCHING PATTERN "*.java")
  install(FILES ${PROJECT_SOURCE_DIR}/java/consumer-rules.pro DESTINATION ${CODECWRAPPER_DATA_INSTALL_DIR})
  if(TARGET codecwrapper_java)
    install_jar(codecwrapper_java DESTINATION ${CODECWRAPPER_DATA_INSTALL_DIR})
    get_target_property(_cw_jar codecwrapper_java JAR_FILE)
    get_filename_component(_cw_jar_name ${_cw_jar} NAME)
    set(CODECWRAPPER_CONFIG_JAR "set_and_check(CodecWrapper_JAR \"\${_cw_data}/${_cw_jar_name}\")")
  endif()
endif()

set(_cw_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/CodecWrapper)
install(EXPORT CodecWrapperTargets
  NAMESPACE CodecWrapper::
  DESTINATION ${_cw_cmake_dir})

configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/CodecWrapperConfig.cmake.in
  ${PROJECT_BINARY_DIR}/CodecWrapperConfig.cmake
  INSTALL_DESTINATION ${_cw_cmake_dir}
  PATH_VARS CODECWRAPPER_DATA_INSTALL_DIR)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/CodecWrapperConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/CodecWrapperConfig.cmake
  ${PROJECT_BINARY_DIR}/CodecWrapperConfigVersion.cmake
  DESTINATION ${_cw_cmake_dir})
