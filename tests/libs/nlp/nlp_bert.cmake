velarion_add_test(NAME test_bert LABEL nlp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_bert_reference.cpp
  LIBS nlp_internal)
