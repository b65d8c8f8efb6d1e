velarion_add_test(NAME test_nlp_model LABEL nlp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_nlp_config.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_nlp_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_nlp_model_io.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_nlp_kernels.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_cpu_gemm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_cpu_pool.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_nlp_pipeline.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_nlp_pipeline_errors.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_nlp_full_pipeline.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_nlp_threads.cpp
  LIBS nlp_internal)

velarion_add_test(NAME test_nlp_pipe_tool LABEL nlp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_nlp_pipe_tool.cpp
  LIBS Qt6::Core velarion_foundation)
add_dependencies(test_nlp_pipe_tool nlp_pipe)

# The kernels built for AVX2 share no function with the rest of the library, which runs on every processor.
add_test(NAME NlpLibrary.KernelsForAvx2ShareNoFunctionWithTheRest
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/isa_objects_share_no_code.sh $<TARGET_FILE:nlp>)
set_tests_properties(NlpLibrary.KernelsForAvx2ShareNoFunctionWithTheRest PROPERTIES LABELS nlp)
