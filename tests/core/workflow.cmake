# The core of the windows' workflow: the options and language of a run, combining loaded files into one
# input document.
velarion_add_test(NAME test_workflow LABEL workflow
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_run_options.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_document_combiner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/detection_components_setup.cpp
  LIBS velarion_workflow velarion_detection_components)
