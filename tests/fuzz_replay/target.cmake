# The saved fuzz inputs are replayed through the fuzz entries.
target_link_libraries(${target} PRIVATE korvo_fuzz_entries)
target_compile_definitions(${target} PRIVATE KORVO_FUZZ_REGRESSIONS="${PROJECT_SOURCE_DIR}/fuzz/regressions")
