velarion_add_test(NAME pyregex_test LABEL recognizers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pyregex.cpp
  LIBS velarion_detection)
