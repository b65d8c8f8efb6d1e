# Six threads writing atomic files until a signal ends them, for the termination clean-up's test.
add_executable(atomic_write_driver ${CMAKE_CURRENT_LIST_DIR}/atomic_write_driver.cpp)
target_link_libraries(atomic_write_driver PRIVATE velarion_foundation velarion_warnings)
set_target_properties(atomic_write_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)

velarion_add_test(NAME test_startup_utils LABEL foundation
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_profiling.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_dotenv.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_termination_cleanup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_atomic_file.cpp
  LIBS velarion_foundation)
target_compile_definitions(test_startup_utils PRIVATE ATOMIC_WRITE_DRIVER="$<TARGET_FILE:atomic_write_driver>")
add_dependencies(test_startup_utils atomic_write_driver)
