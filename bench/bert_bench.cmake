# Speed of the BERT encoder at the size of the multilingual NER model, and its memory with the weights
# mapped; bench/bert_torch_compare.py runs it beside PyTorch.
velarion_add_bench(NAME bert_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bert_bench.cpp
  LIBS nlp Qt6::Core benchmark::benchmark_main)
