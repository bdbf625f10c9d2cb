# Installs the build tree into a scratch prefix, then configures, builds and
# runs the consumer project against that prefix with find_package.
# Expects BUILD_DIR, SOURCE_DIR, WORK_DIR, GENERATOR and CXX_COMPILER; EMULATOR,
# when not empty, is the command (words joined by "|") that runs the consumer.
file(REMOVE_RECURSE ${WORK_DIR})

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/step.cmake)

step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix)
step(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
     -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix)
step(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
string(REPLACE "|" ";" emulator "${EMULATOR}")
step(${emulator} ${WORK_DIR}/build/codec_consumer)
