# The main window, its start-up and the splash, with the real detector on a fixture pipeline installed as
# the Italian model in the test's private home; files are made by the tests.
include(${CMAKE_CURRENT_LIST_DIR}/../support/widget_test.cmake)

velarion_add_widget_test(NAME test_ui_main_window
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/main_window_fixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_splash_screen.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_main_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_main_window_input.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_main_window_keyboard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_session_controller.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_background_work.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_main_window_tools.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_main_window_session.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_main_window_output.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_main_window_save.cpp
    ${PROJECT_SOURCE_DIR}/tests/core/document_readers/reader_fixtures.cpp
    ${PROJECT_SOURCE_DIR}/tests/core/document_writers/pdf_fixtures.cpp
  LIBS velarion_ui_main_window)
target_include_directories(test_ui_main_window PRIVATE ${CMAKE_CURRENT_LIST_DIR}
  ${PROJECT_SOURCE_DIR}/tests/core/document_readers ${PROJECT_SOURCE_DIR}/tests/core/document_writers
  ${PROJECT_SOURCE_DIR}/tests/ui/views)
# The PDF fixtures build their files with qpdf.
target_compile_definitions(test_ui_main_window PRIVATE POINTERHOLDER_TRANSITION=4)

# The start-up outcomes in a process of their own: the shared detector is built once per process, and
# these runs need it absent first.
velarion_add_widget_test(NAME test_ui_startup_road
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/main_window_fixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_startup_road.cpp
    ${PROJECT_SOURCE_DIR}/tests/core/document_readers/reader_fixtures.cpp
  LIBS velarion_ui_main_window)
target_include_directories(test_ui_startup_road PRIVATE ${CMAKE_CURRENT_LIST_DIR}
  ${PROJECT_SOURCE_DIR}/tests/core/document_readers ${PROJECT_SOURCE_DIR}/tests/ui/views)

# The De-anonymize tab and run, over the same fixture pipeline.
velarion_add_widget_test(NAME test_ui_main_window_deanonymize
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/main_window_fixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_main_window_deanonymize.cpp
  LIBS velarion_ui_main_window)
target_include_directories(test_ui_main_window_deanonymize PRIVATE ${CMAKE_CURRENT_LIST_DIR}
  ${PROJECT_SOURCE_DIR}/tests/ui/views)
