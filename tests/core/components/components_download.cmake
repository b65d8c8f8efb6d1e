velarion_add_test(NAME test_component_download LABEL components
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_download.cpp
  LIBS velarion_components cpp-httplib Threads::Threads)
