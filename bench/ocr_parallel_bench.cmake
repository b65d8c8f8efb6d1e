velarion_add_bench(NAME ocr_parallel_bench
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ocr_parallel_bench.cpp
    ${PROJECT_SOURCE_DIR}/tests/core/document_readers/reader_fixtures.cpp
  LIBS velarion_readers velarion_components PkgConfig::LIBZIP GTest::gtest Qt6::Gui)
target_include_directories(ocr_parallel_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/core/document_readers)
