include(${CMAKE_CURRENT_LIST_DIR}/../support/widget_test.cmake)

velarion_add_widget_test(NAME test_ui_updater
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_updater.cpp ${CMAKE_CURRENT_LIST_DIR}/test_updater_gallery.cpp
  LIBS velarion_ui_updates velarion_update_test_support Qt6::Test)
target_include_directories(test_ui_updater PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support)
