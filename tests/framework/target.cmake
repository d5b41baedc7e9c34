# The framework tests run the framework linked into the test program, which
# carries the message string table the way a single-effect plug-in does.
korvo_add_resources(${target} DISPLAY_NAME "Korvo FX Framework Test" CATEGORY "Tests"
                    GLOBAL_OUT_FLAGS 0x05 STRING_TABLE)
