# One keep-rules run: ProGuard processes the proof app with the rules file (rule
# number DROP taken out, none for 0), then the processed app runs under checked
# JNI against the library and the gateway simulator.
#   DROP = 0: ProGuard and the run succeed, and the JVM warns about nothing.
#   DROP > 0: ProGuard still succeeds, but the run fails and its output matches
#             EXPECT_FAILURE.
# Expects PROGUARD, JAVA, RULES, DROP, EXPECT_FAILURE, APP_CONFIG, APP_JAR,
# API_JAR, LIBRARY_DIR, GATEWAY and WORK_DIR.
if(NOT PROGUARD)
  message("SKIP: proguard not found (Debian: apt-get install proguard); the keep rules are not checked")
  return()
endif()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# The rules file, rule DROP left out. A rule is one line starting with '-'.
file(STRINGS ${RULES} lines)
set(kept "")
set(n 0)
set(dropped "")
foreach(line IN LISTS lines)
  if(line MATCHES "^-")
    math(EXPR n "${n} + 1")
    if(n EQUAL DROP)
      set(dropped "${line}")
      continue()
    endif()
  endif()
  string(APPEND kept "${line}\n")
endforeach()
if(NOT DROP EQUAL 0 AND dropped STREQUAL "")
  message(FATAL_ERROR "${RULES} has no rule ${DROP}")
endif()
file(WRITE ${WORK_DIR}/rules.pro "${kept}")
if(dropped)
  message(STATUS "without: ${dropped}")
endif()

file(WRITE ${WORK_DIR}/proguard.pro
  "-injars ${APP_JAR}\n-outjars ${WORK_DIR}/app.jar\n-libraryjars ${API_JAR}\n"
  "-printmapping ${WORK_DIR}/mapping.txt\n-include ${APP_CONFIG}\n-include ${WORK_DIR}/rules.pro\n")
execute_process(COMMAND ${PROGUARD} @${WORK_DIR}/proguard.pro
  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "proguard failed (${rc}):\n${out}")
endif()

execute_process(
  COMMAND ${JAVA} -Xcheck:jni -Djava.library.path=${LIBRARY_DIR} -cp ${WORK_DIR}/app.jar
          com.morvane.velmira.demo.Demo ${GATEWAY} ${WORK_DIR}/capture
  WORKING_DIRECTORY ${WORK_DIR} TIMEOUT 90
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
set(failed OFF)
if(NOT rc STREQUAL "0" OR out MATCHES "WARNING|Warning:|FATAL")
  set(failed ON)
endif()
if(DROP EQUAL 0)
  if(failed)
    message(FATAL_ERROR "the processed app failed with every rule in place (exit status ${rc})")
  endif()
elseif(NOT failed)
  message(FATAL_ERROR "the processed app still works without: ${dropped}")
elseif(NOT out MATCHES "${EXPECT_FAILURE}")
  message(FATAL_ERROR "the run failed (exit status ${rc}), but not as expected without that rule: ${EXPECT_FAILURE}")
endif()
