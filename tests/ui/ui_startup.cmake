velarion_add_test(NAME test_ui_startup LABEL ui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_app_icon.cpp
  LIBS velarion_ui)
