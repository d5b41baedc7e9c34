# Fixture plug-ins for the host's end-to-end tests. They live outside the
# plug-in folder, so that nothing takes them for deliverables.
set(fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/host_fixtures)
foreach(fixture KorvoTestEffect KorvoTestNoPiPL KorvoTestNoMain)
  if(fixture STREQUAL "KorvoTestNoMain")
    add_library(${fixture} MODULE ${dir}/fixtures/no_main.cpp)
  else()
    add_library(${fixture} MODULE ${dir}/fixtures/test_effect.cpp)
  endif()
  set_target_properties(${fixture} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${fixture_dir})
  target_link_libraries(${fixture} PRIVATE korvo_platform)
  target_link_options(${fixture} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
  if(NOT fixture STREQUAL "KorvoTestNoPiPL")
    korvo_add_resources(${fixture} DISPLAY_NAME "Korvo Test Effect" CATEGORY "Tests"
                        GLOBAL_OUT_FLAGS 0x05 STRING_TABLE VERSION_RESOURCE)
  endif()
  add_dependencies(${target} ${fixture})
endforeach()
target_compile_definitions(${target} PRIVATE KORVO_HOST_FIXTURES="${fixture_dir}")
