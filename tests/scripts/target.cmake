# The script tests run the project's shell scripts from the source tree.
target_compile_definitions(${target} PRIVATE KORVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
