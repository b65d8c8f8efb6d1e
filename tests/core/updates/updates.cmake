# Debian's cpp-httplib is built with TLS: its compile definitions (pkg-config) declare the https server.
if(NOT TARGET PkgConfig::CPP_HTTPLIB)
  pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()

# The key pair, the local plain and https servers and the test certificate the update tests share (also the
# window tests of the updater).
add_library(velarion_update_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/update_test_support.cpp)
target_include_directories(velarion_update_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(velarion_update_test_support
  PUBLIC PkgConfig::CPP_HTTPLIB OpenSSL::SSL OpenSSL::Crypto velarion_foundation Threads::Threads
  PRIVATE velarion_warnings)

velarion_add_test(NAME test_update_check LABEL updates
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_update_check.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_update_package.cpp
  LIBS velarion_updates velarion_update_test_support)
