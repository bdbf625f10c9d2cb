# Lint build only (CODECWRAPPER_LINT=ON, set by .ci/lint): clang-tidy checks
# translation units, and a header-only library has none, so each of its headers
# gets a unit of its own that includes just that header (which also shows the
# header compiles by itself). The units are never built.
option(CODECWRAPPER_LINT "Add a translation unit per header of the header-only libraries (for clang-tidy)" OFF)

# cw_lint_headers(<target> <include dir>): one unit per header under the
# directory, compiled with the target's usage requirements and the warnings.
function(cw_lint_headers target include_dir)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS "${include_dir}/*.h")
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

if(CODECWRAPPER_LINT)
  cw_lint_headers(cw_serial "${PROJECT_SOURCE_DIR}/src/serial/include")
endif()
