# Fixture plug-ins for the host's end-to-end tests. They live outside the
# plug-in folder, so that nothing takes them for deliverables.
set(fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/host_fixtures)
foreach(fixture KorvoTestEffect KorvoTestNoPiPL KorvoTestNoMain KorvoTestDataMain KorvoTestMisbehaving)
  set(display_name "Korvo Test Effect")
  if(fixture STREQUAL "KorvoTestNoMain")
    add_library(${fixture} MODULE ${dir}/fixtures/no_main.cpp)
  elseif(fixture STREQUAL "KorvoTestDataMain")
    add_library(${fixture} MODULE ${dir}/fixtures/data_main.c)
  elseif(fixture STREQUAL "KorvoTestMisbehaving")
    add_library(${fixture} MODULE ${dir}/fixtures/misbehaving.cpp)
    set(display_name "Korvo Test Misbehaving")
  else()
    add_library(${fixture} MODULE ${dir}/fixtures/test_effect.cpp)
  endif()
  set_target_properties(${fixture} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${fixture_dir})
  target_link_libraries(${fixture} PRIVATE korvo_platform)
  target_link_options(${fixture} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
  if(NOT fixture STREQUAL "KorvoTestNoPiPL")
    korvo_add_resources(${fixture} DISPLAY_NAME "${display_name}" CATEGORY "Tests"
                        GLOBAL_OUT_FLAGS 0x05 STRING_TABLE VERSION_RESOURCE)
  endif()
  add_dependencies(${target} ${fixture})
endforeach()
target_compile_definitions(${target} PRIVATE KORVO_HOST_FIXTURES="${fixture_dir}")

# A library the tests load into korvo-host before the program itself
# (LD_PRELOAD), to act at an exact moment inside it. It lives apart from the
# fixture plug-ins, whose folder list looks in.
set(preload_dir ${CMAKE_CURRENT_BINARY_DIR}/host_preload)
add_library(KorvoTestPreload MODULE ${dir}/fixtures/preload.cpp)
set_target_properties(KorvoTestPreload PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${preload_dir})
target_link_libraries(KorvoTestPreload PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(${target} KorvoTestPreload)
target_compile_definitions(${target} PRIVATE KORVO_HOST_PRELOAD="${preload_dir}/KorvoTestPreload.so")
