# Readers on real files made by the tests: TXT, Markdown, DOCX, PDF with and without a text layer, images,
# the OCR engine (real tesseract where installed, stand-in scripts for its failure paths).
velarion_add_test(NAME test_document_readers LABEL readers
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/reader_fixtures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pdf_builder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_pdf_structure_check.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_pdf_reader_limits.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_document_models.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_txt_reader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_docx_reader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_ocr_reader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_pdf_reader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_reader_factory.cpp
  LIBS velarion_readers velarion_components PkgConfig::LIBZIP PkgConfig::POPPLER_QT6 Qt6::Gui)
