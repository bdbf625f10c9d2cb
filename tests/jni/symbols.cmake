# Fails unless the library's dynamic symbol table defines exactly the external
# interface. Run with -DLIB=<path to libcodecwrapper.so> -DNM=<nm>.
set(expected
  JNI_OnLoad JNI_OnUnload
  Java_com_morvane_velmira_base_util_CodecWarpper_init
  Java_com_morvane_velmira_base_util_CodecWarpper_setAccountKey
  Java_com_morvane_velmira_base_util_CodecWarpper_removeAccountKey
  Java_com_morvane_velmira_base_util_CodecWarpper_encodeRequest
  Java_com_morvane_velmira_base_util_CodecWarpper_setKsid
  Java_com_morvane_velmira_base_util_CodecWarpper_onReceData
  Java_com_morvane_velmira_base_util_CodecWarpper_onConnClose
  Java_com_morvane_velmira_base_util_CodecWarpper_setUseSimpleHead
  Java_com_morvane_velmira_base_util_CodecWarpper_setMaxPackageSize
  Java_com_morvane_velmira_base_util_CodecWarpper_getMaxPackageSize
  gCodecWarpper gIsDebug gAuthData g_SimpleUinArray gUinSimple)

execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(actual "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^@ ]+)")
    set(kind "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    # The version node the linker script defines is not a symbol of ours.
    if(NOT kind STREQUAL "A")
      list(APPEND actual "${name}")
    endif()
  endif()
endforeach()
list(SORT expected)
list(SORT actual)
list(REMOVE_DUPLICATES actual)
if(NOT actual STREQUAL expected)
  set(extra ${actual})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  list(REMOVE_ITEM missing ${actual})
  message(FATAL_ERROR "exported symbols differ\n  extra: ${extra}\n  missing: ${missing}")
endif()
message(STATUS "exported symbols: exactly the external interface")
