velarion_add_test(NAME hf_recognizer_test LABEL detection
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_hf_recognizer.cpp
  LIBS velarion_detection cpp-httplib PkgConfig::LIBARCHIVE Threads::Threads)
