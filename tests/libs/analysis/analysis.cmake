velarion_add_test(NAME analysis_engine_test LABEL detection
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_analyzer_engine.cpp
  LIBS analysis)
velarion_add_test(NAME analysis_predefined_test LABEL detection
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_predefined_recognizers.cpp
  LIBS analysis)
velarion_add_test(NAME analysis_python_regex_test LABEL detection
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_python_regex.cpp
  LIBS analysis)
velarion_add_test(NAME analysis_nlp_artifacts_test LABEL detection
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_nlp_artifacts.cpp
  LIBS analysis)
velarion_add_test(NAME analysis_pieces_test LABEL detection
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_analysis_pieces.cpp
  LIBS analysis)
