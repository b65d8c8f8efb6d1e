velarion_add_test(NAME test_batch LABEL batch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_batch_args.cpp ${CMAKE_CURRENT_LIST_DIR}/test_batch_report.cpp
  LIBS velarion_batch)
