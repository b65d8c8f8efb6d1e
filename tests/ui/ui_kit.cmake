include(${CMAKE_CURRENT_LIST_DIR}/support/widget_test.cmake)

velarion_add_widget_test(NAME test_ui_theme
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/theme/test_tokens_qss.cpp
    ${CMAKE_CURRENT_LIST_DIR}/theme/test_manager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/theme/test_icons.cpp
  LIBS velarion_ui_kit)
target_include_directories(test_ui_theme PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)

velarion_add_widget_test(NAME test_ui_components
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/components/test_menu_button.cpp
    ${CMAKE_CURRENT_LIST_DIR}/components/test_widgets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/components/test_user_prompt.cpp
    ${CMAKE_CURRENT_LIST_DIR}/components/test_background_task.cpp
  LIBS velarion_ui_kit)
target_include_directories(test_ui_components PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)

velarion_add_widget_test(NAME test_ui_gallery
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_gallery.cpp
  LIBS velarion_gallery_lib)

velarion_add_widget_test(NAME test_ui_icons_hidpi
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/theme/test_icons_hidpi.cpp
  LIBS velarion_ui_kit)
