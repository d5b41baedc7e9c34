# korvo_add_plugin(<deliverable> DISPLAY_NAME <name> CATEGORY <category>
#                  GLOBAL_OUT_FLAGS <flags> [SINGLE_EFFECT]
#                  SOURCES ... LIBRARIES ...)
# SINGLE_EFFECT plug-ins (the ones on the small framework) also carry the
# message string table and the version resource.
#
# A plug-in is a shared module whose only exported symbol is `main`. All
# code is compiled with hidden visibility; the version script hides anything
# else that would leak (template instantiations of the standard library), and
# -Bsymbolic keeps the module's own references inside it.
set(KORVO_PLUGIN_DIR ${CMAKE_BINARY_DIR}/plugins CACHE INTERNAL "")
set(KORVO_EXPORTS_MAP ${CMAKE_CURRENT_LIST_DIR}/plugin_exports.map CACHE INTERNAL "")

function(korvo_add_plugin name)
  cmake_parse_arguments(P "SINGLE_EFFECT" "DISPLAY_NAME;CATEGORY;GLOBAL_OUT_FLAGS" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} MODULE ${P_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${KORVO_PLUGIN_DIR})
  target_link_libraries(${name} PRIVATE ${P_LIBRARIES})
  target_link_options(${name} PRIVATE
    -Wl,-Bsymbolic -Wl,--version-script=${KORVO_EXPORTS_MAP} -Wl,--no-undefined)
  if(COMMAND korvo_add_resources)
    set(extra)
    if(P_SINGLE_EFFECT)
      set(extra STRING_TABLE VERSION_RESOURCE)
    endif()
    korvo_add_resources(${name} DISPLAY_NAME "${P_DISPLAY_NAME}" CATEGORY "${P_CATEGORY}"
                        GLOBAL_OUT_FLAGS ${P_GLOBAL_OUT_FLAGS} ${extra})
  endif()
  set_property(GLOBAL APPEND PROPERTY KORVO_PLUGINS ${name})
endfunction()

# korvo_add_subsystem(<target> <dependencies...>): a static library of every
# .cpp file in the calling folder.
function(korvo_add_subsystem name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()
