# Lint build only (CODECWRAPPER_LINT=ON, set by .ci/lint): clang-tidy checks
# translation units, and a header-only library has none, so each of its headers
# gets a unit of its own that includes just that header (which also shows the
# header compiles by itself). The units are never built.
option(CODECWRAPPER_LINT "Add a translation unit per header of the header-only libraries (for clang-tidy)" OFF)

# cw_lint_headers(<target> <include dir>): one unit per header under the
# directory, compiled with the target's usage requirements and the warnings.
function(cw_lint_headers target include_dir)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS "${include_dir}/*.h")
  if(NOT headers)
    return()
  endif()
  set(units "")
  foreach(header IN LISTS headers)
    file(RELATIVE_PATH rel "${include_dir}" "${header}")
    set(unit "${CMAKE_BINARY_DIR}/lint-headers/${target}/${rel}.cpp")
    file(CONFIGURE OUTPUT "${unit}" CONTENT "#include \"${rel}\"\n")
    list(APPEND units "${unit}")
  endforeach()
  add_library(${target}_lint_headers OBJECT EXCLUDE_FROM_ALL ${units})
  target_link_libraries(${target}_lint_headers PRIVATE ${target} codecwrapper_warnings)
endfunction()

# Every folder of src/ whose targets are all INTERFACE libraries is header-only;
# its include/ folder is checked through the first of them. Found, not listed,
# so that a new header-only library is covered too.
if(CODECWRAPPER_LINT)
  file(GLOB _cw_src_dirs LIST_DIRECTORIES true "${PROJECT_SOURCE_DIR}/src/*")
  # Folders this configuration leaves out (CODECWRAPPER_JNI=OFF) are skipped.
  get_property(_cw_added DIRECTORY "${PROJECT_SOURCE_DIR}" PROPERTY SUBDIRECTORIES)
  foreach(dir IN LISTS _cw_src_dirs)
    if(NOT dir IN_LIST _cw_added OR NOT IS_DIRECTORY "${dir}/include")
      continue()
    endif()
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    set(header_only TRUE)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        set(header_only FALSE)
      endif()
    endforeach()
    if(header_only AND targets)
      list(GET targets 0 first)
      cw_lint_headers(${first} "${dir}/include")
    endif()
  endforeach()
endif()
