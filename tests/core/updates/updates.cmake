velarion_add_test(NAME test_update_check LABEL updates
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_update_check.cpp
  LIBS velarion_updates cpp-httplib Threads::Threads)
