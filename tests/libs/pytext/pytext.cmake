velarion_add_test(NAME test_pytext LABEL foundation
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_pytext_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_pytext_re.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_pytext_rules.cpp
  LIBS pytext)
