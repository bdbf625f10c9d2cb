# cmake -DPROFDATA=llvm-profdata-14 -DCOV=llvm-cov-14 -DPROFILES=<dir of *.profraw>
#       -DOUT=<report dir> -DSOURCES=<source dir> "-DOBJECTS=<program>|<library>|..."
#       -P cmake/coverage-report.cmake
#
# Merges the raw profiles a run left (one per process and instrumented module,
# LLVM_PROFILE_FILE=<dir>/%p-%m.profraw) into OUT/coverage.profdata and writes
# the reports of the sources under SOURCES: OUT/html/index.html (every line and
# branch), OUT/report.txt (a table of lines, regions, functions and branches
# per file) and OUT/lines.txt (the source of every file with the count of each
# line and branch; a line no test ran shows 0). The raw profiles are deleted
# once merged, so that the next test run starts afresh; without new ones the
# reports are written again from the last merge. Built by the target
# coverage_report.
foreach(v PROFDATA COV PROFILES OUT SOURCES OBJECTS)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "coverage-report: -D${v}=... missing")
  endif()
endforeach()
file(GLOB raw ${PROFILES}/*.profraw)
set(merged ${OUT}/coverage.profdata)
list(LENGTH raw count)
if(raw)
  file(MAKE_DIRECTORY ${OUT})
  execute_process(COMMAND ${PROFDATA} merge -sparse ${raw} -o ${merged} COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${raw})
elseif(NOT EXISTS ${merged})
  message(FATAL_ERROR "coverage-report: no profiles in ${PROFILES}; run the tests of the coverage preset first")
endif()

string(REPLACE "|" ";" objects "${OBJECTS}")
set(args "")
foreach(o IN LISTS objects)
  if(EXISTS ${o})
    if(args)
      list(APPEND args -object)
    endif()
    list(APPEND args ${o})
  endif()
endforeach()
set(common -instr-profile=${merged} ${args})
file(REMOVE_RECURSE ${OUT}/html)
execute_process(COMMAND ${COV} show ${common} -format=html -show-branches=count -show-line-counts-or-regions
                        -output-dir=${OUT}/html ${SOURCES} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${COV} report ${common} -show-branch-summary ${SOURCES} OUTPUT_FILE ${OUT}/report.txt
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${COV} show ${common} -format=text -show-branches=count -show-line-counts-or-regions
                        ${SOURCES} OUTPUT_FILE ${OUT}/lines.txt COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "coverage: ${count} new profiles merged; ${OUT}/html/index.html, ${OUT}/report.txt, ${OUT}/lines.txt")
