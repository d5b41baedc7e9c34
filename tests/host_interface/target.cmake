# The string-resource tests read the message table as a single-effect
# plug-in carries it.
if(COMMAND korvo_add_resources)
  korvo_add_resources(${target} DISPLAY_NAME "Korvo FX DVE Test" CATEGORY "Tests"
                      GLOBAL_OUT_FLAGS 0x05 STRING_TABLE)

  # A second library with resources but without a string table, as the DVE
  # and the Cube are built; the tests load it and look its messages up.
  add_library(KorvoTestNoStringTable MODULE ${dir}/fixtures/no_string_table.cpp)
  set_target_properties(KorvoTestNoStringTable PROPERTIES PREFIX "")
  target_include_directories(KorvoTestNoStringTable PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(KorvoTestNoStringTable PRIVATE korvo_host_interface korvo_platform)
  target_link_options(KorvoTestNoStringTable PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
  korvo_add_resources(KorvoTestNoStringTable DISPLAY_NAME "Korvo Test No Table" CATEGORY "Tests"
                      GLOBAL_OUT_FLAGS 0x05)
  add_dependencies(${target} KorvoTestNoStringTable)
  target_compile_definitions(${target} PRIVATE
    KORVO_NO_STRING_TABLE_LIBRARY="$<TARGET_FILE:KorvoTestNoStringTable>")
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
endif()
