velarion_add_test(NAME test_batch_args LABEL batch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_batch_args.cpp
  LIBS velarion_batch)
