velarion_add_test(NAME test_core_foundation LABEL foundation
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_app_meta.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_i18n.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_locales.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_settings_store.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_filters_logger.cpp
  LIBS velarion_foundation)
# The delivered catalogs are read from the application folder.
add_dependencies(test_core_foundation velarion_app_data)
# The audit-log cases share a logger that lives as long as the process.
velarion_add_test_run(NAME FiltersLogger.CasesShareOneProcess TARGET test_core_foundation LABEL foundation
  FILTER FiltersLogger.*:RotatingLogFile.*)
