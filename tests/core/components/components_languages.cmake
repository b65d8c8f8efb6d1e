velarion_add_test(NAME components_languages_test LABEL components
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_language_manager.cpp ${CMAKE_CURRENT_LIST_DIR}/test_models_manager.cpp
  LIBS velarion_components)

# A second process on the same store: what the next run of the program reads.
add_executable(settings_probe ${CMAKE_CURRENT_LIST_DIR}/settings_probe.cpp)
target_link_libraries(settings_probe PRIVATE velarion_components velarion_warnings)
set_target_properties(settings_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
target_compile_definitions(components_languages_test PRIVATE SETTINGS_PROBE="$<TARGET_FILE:settings_probe>")
add_dependencies(components_languages_test settings_probe)
