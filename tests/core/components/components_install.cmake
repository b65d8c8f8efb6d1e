velarion_add_test(NAME components_install_test LABEL components
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_model_install.cpp ${CMAKE_CURRENT_LIST_DIR}/test_required_components.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_transformer_deps.cpp
  LIBS velarion_components nlp cpp-httplib PkgConfig::LIBARCHIVE Threads::Threads)
velarion_add_test(NAME components_ocr_bundle_test LABEL components
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ocr_bundle.cpp
  LIBS velarion_components cpp-httplib PkgConfig::LIBARCHIVE Threads::Threads)
