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
