# cw_jvm_program(<target> JARS <jar targets...> [LIBRARY <shared library target>])
#
# Makes <target> a native program that starts the JDK's JVM itself
# (JNI_CreateJavaVM) on the given jars and lets Java load the library from the
# build tree. The sources see CW_CLASSPATH, CW_LIBRARY_DIR and CW_LIBRARY_FILE.
function(cw_jvm_program target)
  cmake_parse_arguments(PARSE_ARGV 1 J "" "LIBRARY" "JARS")
  if(NOT J_LIBRARY)
    set(J_LIBRARY codecwrapper)
  endif()
  set(classpath "")
  foreach(jar IN LISTS J_JARS)
    list(APPEND classpath "$<TARGET_PROPERTY:${jar},JAR_FILE>")
  endforeach()
  list(JOIN classpath ":" classpath)
  get_filename_component(jvm_dir ${JAVA_JVM_LIBRARY} DIRECTORY)

  target_include_directories(${target} SYSTEM PRIVATE ${JNI_INCLUDE_DIRS})
  target_link_libraries(${target} PRIVATE ${JAVA_JVM_LIBRARY} ${CMAKE_DL_LIBS})
  set_target_properties(${target} PROPERTIES BUILD_RPATH ${jvm_dir})
  target_compile_definitions(${target} PRIVATE
    CW_CLASSPATH="${classpath}"
    CW_LIBRARY_DIR="$<TARGET_FILE_DIR:${J_LIBRARY}>"
    CW_LIBRARY_FILE="$<TARGET_FILE:${J_LIBRARY}>")
  add_dependencies(${target} ${J_LIBRARY} ${J_JARS})
endfunction()
