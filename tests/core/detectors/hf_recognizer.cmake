velarion_add_test(NAME hf_recognizer_test LABEL detection
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_hf_recognizer.cpp ${CMAKE_CURRENT_LIST_DIR}/../detection_components_setup.cpp
  LIBS velarion_detection_components cpp-httplib PkgConfig::LIBARCHIVE Threads::Threads)
