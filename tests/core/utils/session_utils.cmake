velarion_add_test(NAME test_session_utils LABEL session
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_pycsv.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_pytime.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_fernet.cpp
  LIBS velarion_session)
