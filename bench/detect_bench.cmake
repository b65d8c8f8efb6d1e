velarion_add_bench(NAME detect_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/detect_bench.cpp
  LIBS velarion_detection velarion_detection_components)
