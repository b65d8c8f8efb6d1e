# The per-user OCR folders and the OCR language string.
velarion_add_test(NAME test_ocr_components LABEL readers
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_ocr_components_manager.cpp
  LIBS velarion_components velarion_readers)
