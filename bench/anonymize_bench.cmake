velarion_add_bench(NAME anonymize_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/anonymize_bench.cpp
  LIBS velarion_session velarion_detection velarion_detection_components)
