velarion_add_test(NAME test_nlp_text LABEL nlp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_nlp_strings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_nlp_msgpack.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_nlp_vocab.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_nlp_tokenizer.cpp
  LIBS nlp_internal)
