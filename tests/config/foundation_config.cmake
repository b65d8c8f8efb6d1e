velarion_add_test(NAME test_config LABEL foundation
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_settings.cpp
  LIBS velarion_foundation)
