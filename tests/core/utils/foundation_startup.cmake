velarion_add_test(NAME test_startup_utils LABEL foundation
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_profiling.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_dotenv.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_termination_cleanup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_atomic_file.cpp
  LIBS velarion_foundation)
