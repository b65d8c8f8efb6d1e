velarion_add_bench(NAME readers_bench
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/readers_bench.cpp
    ${PROJECT_SOURCE_DIR}/tests/core/document_readers/reader_fixtures.cpp
  LIBS velarion_readers velarion_components PkgConfig::LIBZIP GTest::gtest Qt6::Gui)
target_include_directories(readers_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/core/document_readers)
