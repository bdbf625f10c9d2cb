# Compiler warnings for every target of the project.
add_library(codecwrapper_warnings INTERFACE)
target_compile_options(codecwrapper_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wformat=2 -Wimplicit-fallthrough)
if(CODECWRAPPER_WERROR)
  target_compile_options(codecwrapper_warnings INTERFACE -Werror)
endif()
