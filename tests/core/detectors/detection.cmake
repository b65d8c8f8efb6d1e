velarion_add_test(NAME detection_text_test LABEL detection
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_text_normalizer.cpp ${CMAKE_CURRENT_LIST_DIR}/test_stop_words.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_entity_catalog.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../detection_components_setup.cpp
  LIBS velarion_detection_components)
velarion_add_test(NAME detection_detector_test LABEL detection
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_presidio_detector.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_detection_components.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../detection_components_setup.cpp
  LIBS velarion_detection_components)
velarion_add_test(NAME detection_written_forms_test LABEL detection
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_written_forms.cpp ${CMAKE_CURRENT_LIST_DIR}/written_forms.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../detection_components_setup.cpp
  LIBS velarion_session velarion_detection_components)
add_dependencies(detection_written_forms_test velarion_app_data)
