velarion_add_bench(NAME main_window_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_window_bench.cpp
  LIBS velarion_ui_main_window)
