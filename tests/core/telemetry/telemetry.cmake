velarion_add_test(NAME test_core_telemetry LABEL telemetry
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_app_open.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_hardware_id.cpp
  LIBS velarion_telemetry cpp-httplib Threads::Threads)
