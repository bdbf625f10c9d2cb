# Installs the build tree into a scratch prefix, compiles the example against
# the installed host jar and runs it, with the installed library, against a
# gateway simulator that serves this one connection. The run passes when the
# example exits 0 having printed both answers, the JVM warned about nothing, and
# neither the example nor the simulator printed the session key.
# Expects BUILD_DIR, EXAMPLE, JAVA, JAVAC, GATEWAY and WORK_DIR.
cmake_minimum_required(VERSION 3.22)
include(${CMAKE_CURRENT_LIST_DIR}/../tests/cmake/step.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/SecretScan.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(jar ${prefix}/share/codecwrapper/codecwrapper-host.jar)
step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
file(GLOB lib_dir LIST_DIRECTORIES true ${prefix}/lib*/libcodecwrapper.so)
get_filename_component(lib_dir "${lib_dir}" DIRECTORY)
step(${JAVAC} -Werror -Xlint:all -cp ${jar} -d ${WORK_DIR}/classes ${EXAMPLE})

# The simulator prints "listening 127.0.0.1:PORT" first; the shell reads that
# line and starts the example with the address. The simulator stops once it has
# served the connection, and never closes an idle one first: an example that
# waits for the gateway to close would hang here until the timeout.
set(capture ${WORK_DIR}/capture)
execute_process(
  COMMAND ${GATEWAY} --max-connections 1 --timeout 0 --idle-timeout 3600 --capture ${capture}
  COMMAND sh -c "IFS= read -r line && exec \"$0\" \"$@\" \"\${line#listening }\" 2>&1"
          ${JAVA} -Xcheck:jni -Djava.library.path=${lib_dir} -cp ${jar}:${WORK_DIR}/classes
          com.morvane.velmira.example.LoginExample
  TIMEOUT 120
  RESULTS_VARIABLE rcs OUTPUT_VARIABLE out ERROR_VARIABLE sim_log)
file(WRITE ${WORK_DIR}/example.txt "${out}")
file(WRITE ${WORK_DIR}/gateway_sim.log "${sim_log}")

set(problems "")
cw_read_secrets(${capture}/keys.txt secrets)
cw_find_secrets("${secrets}" leaks FILES ${WORK_DIR}/example.txt ${WORK_DIR}/gateway_sim.log)
if(leaks)
  string(APPEND problems "the session key is in the output:\n${leaks}\n")
  cw_mask_secrets("${secrets}" out)
  cw_mask_secrets("${secrets}" sim_log)
endif()
message("${out}")
if(NOT rcs STREQUAL "0;0")
  string(APPEND problems "exit statuses ${rcs} (simulator; example), expected 0;0\n${sim_log}\n")
endif()
if(out MATCHES "WARNING|Warning:|FATAL")
  string(APPEND problems "the JVM warned about the native code\n")
endif()
foreach(line
    "\n-> login\\.auth seq=1 [0-9]+ bytes, encryptType 2\n"
    "\n<- login\\.auth seq=1 result=1000\n   session key and tokens stored for 10001 [(]not shown[)]\n"
    "\n-> friendlist\\.getList seq=2 [0-9]+ bytes, encryptType 1\n"
    "\n<- friendlist\\.getList seq=2 result=1000\n   the payload came back\n$")
  if(NOT out MATCHES "${line}")
    string(APPEND problems "no line matching '${line}'\n")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${problems}")
endif()
