velarion_add_test(NAME test_main_entry LABEL foundation
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_main_setup.cpp
  LIBS velarion_foundation)
# The test runs the built program.
add_dependencies(test_main_entry velarion)
