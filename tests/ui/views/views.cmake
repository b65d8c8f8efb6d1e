include(${CMAKE_CURRENT_LIST_DIR}/../support/widget_test.cmake)

velarion_add_widget_test(NAME test_ui_views
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_drop_zone.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_document_preview_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_import_preview_dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_mapping_viewer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_mapping_viewer_commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_mapping_viewer_import_export.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_views_gallery.cpp
  LIBS velarion_ui_views)
target_include_directories(test_ui_views PRIVATE ${CMAKE_CURRENT_LIST_DIR})
