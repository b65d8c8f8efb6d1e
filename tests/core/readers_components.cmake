# The per-user OCR folders (the OCR language string is tested with the component lists).
velarion_add_test(NAME test_ocr_components LABEL readers
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_ocr_components_manager.cpp
  LIBS velarion_components velarion_readers)
