velarion_add_test(NAME test_core_utils LABEL foundation
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_json_writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_logging.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_workers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_paths.cpp
  LIBS velarion_foundation)
