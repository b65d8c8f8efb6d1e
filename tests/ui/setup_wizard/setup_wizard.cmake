include(${CMAKE_CURRENT_LIST_DIR}/../support/widget_test.cmake)

velarion_add_widget_test(NAME test_ui_setup_wizard
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_download_worker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_setup_steps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_wizard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_setup_gallery.cpp
  LIBS velarion_ui_setup Qt6::Test)
target_include_directories(test_ui_setup_wizard PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/../support)

velarion_add_widget_test(NAME test_ui_setup_install
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_setup_install.cpp
  LIBS velarion_ui_setup velarion_detection cpp-httplib PkgConfig::LIBARCHIVE Threads::Threads Qt6::Test)
target_include_directories(test_ui_setup_install PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/../support)
