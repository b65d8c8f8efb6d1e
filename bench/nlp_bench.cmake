# Speed of libs/nlp: each kernel of the arithmetic, the tokenizer alone, tokenizer + ner on one and on all cores, and loading a pipeline
# with a large vectors table.
velarion_add_bench(NAME nlp_bench
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nlp_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nlp_tokenizer_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nlp_kernels_bench.cpp
  LIBS nlp_internal benchmark::benchmark_main)
