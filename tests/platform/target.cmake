# The platform tests read their own resources: the message table, a version
# record and a small bitmap, like a single-effect plug-in carries them.
korvo_add_resources(${target} DISPLAY_NAME "Korvo FX Resource Test" CATEGORY "Tests"
                    GLOBAL_OUT_FLAGS 0x05 STRING_TABLE VERSION_RESOURCE
                    BITMAPS 130 ${dir}/data/tiny_32bit.bmp 131 ${dir}/data/colours_32bit.bmp)
# The layering test reads the sources.
target_compile_definitions(${target} PRIVATE KORVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
