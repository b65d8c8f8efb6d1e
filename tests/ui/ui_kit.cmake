include(${CMAKE_CURRENT_LIST_DIR}/support/widget_test.cmake)

velarion_add_widget_test(NAME test_ui_theme
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/theme/test_tokens_qss.cpp
    ${CMAKE_CURRENT_LIST_DIR}/theme/test_manager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/theme/test_icons.cpp
  LIBS velarion_ui_kit)
target_include_directories(test_ui_theme PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
