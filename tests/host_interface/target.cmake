# The string-resource tests read the message table as a single-effect
# plug-in carries it.
if(COMMAND korvo_add_resources)
  korvo_add_resources(${target} DISPLAY_NAME "Korvo FX DVE Test" CATEGORY "Tests"
                      GLOBAL_OUT_FLAGS 0x05 STRING_TABLE)
  target_compile_definitions(${target} PRIVATE KORVO_TEST_HAS_STRING_TABLE=1)
endif()
