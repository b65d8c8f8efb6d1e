velarion_add_test(NAME test_session LABEL session
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_session.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_session_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/detectors/test_alias_truncator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/detectors/test_alias_provider.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_anonymizer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_deanonymizer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_export_import.cpp
  LIBS velarion_session)
# The alias provider reads the locale word lists from the application folder.
add_dependencies(test_session velarion_app_data)

velarion_add_test(NAME test_anonymizer_real_detector LABEL session
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_anonymizer_real_detector.cpp
          ${CMAKE_CURRENT_LIST_DIR}/detection_components_setup.cpp
  LIBS velarion_session velarion_detection_components)
add_dependencies(test_anonymizer_real_detector velarion_app_data)

# The de-anonymization of HTML goes through the documents' HTML tokenizer (the writers' area).
velarion_add_test(NAME test_deanonymizer_html LABEL session
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_deanonymizer_html.cpp
  LIBS velarion_writers)
