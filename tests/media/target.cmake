# A bitmap resource for the pictures made from resources.
if(COMMAND korvo_add_resources)
  korvo_add_resources(${target} DISPLAY_NAME "Korvo FX Media Test" CATEGORY "Tests" GLOBAL_OUT_FLAGS 0x05
                      BITMAPS 100 ${dir}/data/card3x2.bmp)
endif()
target_compile_definitions(${target} PRIVATE KORVO_MEDIA_TEST_DATA="${dir}/data")
