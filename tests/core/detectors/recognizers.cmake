velarion_add_test(NAME stdnum_validators_test LABEL recognizers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stdnum_validators.cpp
  LIBS velarion_detection)
velarion_add_test(NAME recognizers_test LABEL recognizers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_recognizers.cpp ${CMAKE_CURRENT_LIST_DIR}/test_recognizer_documents.cpp
  LIBS velarion_detection)
