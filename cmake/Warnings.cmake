# Compiler warnings for every target of the project.
add_library(codecwrapper_warnings INTERFACE)
target_compile_options(codecwrapper_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wformat=2 -Wimplicit-fallthrough)
if(CODECWRAPPER_WERROR)
  target_compile_options(codecwrapper_warnings INTERFACE -Werror)
endif()
# GCC 12 at -O3 reports impossible overlaps inside std::string assignments
# (a known false positive of that release).
target_compile_options(codecwrapper_warnings INTERFACE
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)

# Compile options of everything that goes into the shared library: no run-time
# type information (nothing casts or names types at run time; exceptions still
# work, their type data comes from the C++ runtime), and one section per
# function and object so that the linker drops whatever the exported methods
# do not reach. Each library target links this PRIVATE.
add_library(codecwrapper_library_flags INTERFACE)
target_compile_options(codecwrapper_library_flags INTERFACE -fno-rtti -ffunction-sections -fdata-sections)
# In size-optimised GCC builds, IPA-SRA gives each unit its own local clone of
# the inline library functions it calls (std::string's _M_replace, the
# containers' growth), where the linker would otherwise keep one shared copy:
# about 1.1 KB of the stripped library. Clang has no such pass.
target_compile_options(codecwrapper_library_flags INTERFACE
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<CONFIG:MinSizeRel>>:-fno-ipa-sra>)
