velarion_add_bench(NAME writers_bench
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/writers_bench.cpp
    ${PROJECT_SOURCE_DIR}/tests/core/document_writers/pdf_fixtures.cpp
  LIBS velarion_writers PkgConfig::QPDF PkgConfig::POPPLER_QT6)
target_include_directories(writers_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/core/document_writers)
target_compile_definitions(writers_bench PRIVATE POINTERHOLDER_TRANSITION=4)
add_dependencies(writers_bench velarion_app_data)
