# PDF and DOCX writers: real files made and read back by the tests.
velarion_add_test(NAME test_document_writers LABEL writers
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pdf_fixtures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_pdf_strategy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_pdf_strategy_detector.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_pdf_stream_writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_pdf_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_pdf_writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_pdf_overlay_pixels.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_pdf_privacy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_pdf_original_matcher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_docx_writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_html_tokenizer.cpp
  LIBS velarion_writers PkgConfig::QPDF PkgConfig::POPPLER_QT6 PkgConfig::LIBZIP pugixml::pugixml)
target_compile_definitions(test_document_writers PRIVATE POINTERHOLDER_TRANSITION=4)
add_dependencies(test_document_writers velarion_app_data)

# The anonymized document made from a loaded one (anonymizer with a stand-in detector, mapping replay).
velarion_add_test(NAME test_document_outputs LABEL writers
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_document_outputs.cpp
  LIBS velarion_writers)

# What the strategy detection leaves on the terminal, in a process of its own.
velarion_add_test(NAME test_pdf_strategy_messages LABEL writers
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_pdf_strategy_messages.cpp
  LIBS velarion_writers)

# Ordinary PDFs made at test time by the generators Debian ships, written by "auto" and searched for the
# identifiers planted in them; one case, so the corpus is made once.
velarion_add_test(NAME test_pdf_corpus LABEL writers
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_pdf_corpus.cpp
  LIBS velarion_writers PkgConfig::QPDF PkgConfig::POPPLER_QT6)
target_compile_definitions(test_pdf_corpus PRIVATE POINTERHOLDER_TRANSITION=4
  VELARION_PDF_CORPUS_DIR="${CMAKE_CURRENT_LIST_DIR}/corpus")
add_dependencies(test_pdf_corpus velarion_app_data)
