velarion_add_test(NAME components_languages_test LABEL components
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_language_manager.cpp ${CMAKE_CURRENT_LIST_DIR}/test_models_manager.cpp
  LIBS velarion_components)
