include(${CMAKE_CURRENT_LIST_DIR}/../support/widget_test.cmake)
velarion_add_widget_test(NAME test_ui_preferences
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/prefs_test_helpers.h
    ${CMAKE_CURRENT_LIST_DIR}/test_dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_anonymization_page.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_languages_page.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_ner_models_page.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_word_list_pages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_appearance_privacy_pages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_preferences_gallery.cpp
  LIBS velarion_ui_preferences)
