velarion_add_test(NAME test_bert LABEL nlp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_bert_reference.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_bert_model.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_bert_tokenizer.cpp
  LIBS nlp_internal)

velarion_add_test(NAME test_bert_pipe_tool LABEL nlp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_bert_pipe_tool.cpp
  LIBS Qt6::Core)
add_dependencies(test_bert_pipe_tool bert_pipe)
