velarion_add_bench(NAME recognizers_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recognizers_bench.cpp
  LIBS velarion_detection)
