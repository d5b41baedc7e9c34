# Effects built into this program (to make their allocations fail on
# purpose) show their messages from the string table a plug-in carries.
if(COMMAND korvo_add_resources)
  korvo_add_resources(${target} DISPLAY_NAME "Korvo FX Plug-in Test" CATEGORY "Tests"
                      GLOBAL_OUT_FLAGS 0x05 STRING_TABLE)
endif()
