# korvo_add_resources(<target> DISPLAY_NAME <name> CATEGORY <category>
#                     GLOBAL_OUT_FLAGS <flags> [MATCH_NAME <name>]
#                     [STRING_TABLE] [VERSION_RESOURCE] [BITMAPS <id> <file.bmp> ...])
#
# Gives a library (or a program) its resource section: the PiPL declaring
# the effect, and optionally the message string table, the version record and
# bitmaps. korvo-rc writes the section as a C++ source at build time; the
# code of platform/resources.h finds it in memory, and korvo-host reads it
# from the file.
function(korvo_add_resources target)
  cmake_parse_arguments(R "STRING_TABLE;VERSION_RESOURCE"
                        "DISPLAY_NAME;CATEGORY;GLOBAL_OUT_FLAGS;MATCH_NAME" "BITMAPS" ${ARGN})
  if(NOT R_DISPLAY_NAME OR NOT DEFINED R_CATEGORY OR NOT DEFINED R_GLOBAL_OUT_FLAGS)
    message(FATAL_ERROR "korvo_add_resources(${target}): DISPLAY_NAME, CATEGORY and GLOBAL_OUT_FLAGS are required")
  endif()
  if(R_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "korvo_add_resources(${target}): unknown arguments ${R_UNPARSED_ARGUMENTS}")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  set(args --output ${out} --internal-name ${target}
           --display-name "${R_DISPLAY_NAME}" --category "${R_CATEGORY}"
           --global-out-flags ${R_GLOBAL_OUT_FLAGS})
  if(DEFINED R_MATCH_NAME)
    list(APPEND args --match-name "${R_MATCH_NAME}")
  endif()
  if(R_STRING_TABLE)
    list(APPEND args --string-table)
  endif()
  if(R_VERSION_RESOURCE)
    list(APPEND args --version-resource)
  endif()
  set(depends korvo-rc)
  list(LENGTH R_BITMAPS n)
  math(EXPR odd "${n} % 2")
  if(odd)
    message(FATAL_ERROR "korvo_add_resources(${target}): BITMAPS takes pairs of id and file")
  endif()
  while(R_BITMAPS)
    list(POP_FRONT R_BITMAPS id file)
    get_filename_component(file ${file} ABSOLUTE)
    list(APPEND args --bitmap ${id} ${file})
    list(APPEND depends ${file})
  endwhile()
  add_custom_command(OUTPUT ${out}
    COMMAND korvo-rc ${args}
    DEPENDS ${depends}
    COMMENT "Resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
