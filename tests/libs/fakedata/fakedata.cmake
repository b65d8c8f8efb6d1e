velarion_add_test(NAME test_fakedata LABEL session
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_fakedata.cpp
  LIBS fakedata)
