# The environment of every test process. Under the sanitizers LeakSanitizer is on; its suppressions file
# names only leaks inside system libraries. The shared and application folders are compiled into the tests;
# VELARION_SHARED_DIR and VELARION_APP_DIR, when set in the caller's environment, still take precedence.
# Tests run side by side, so each OCR engine they start uses one thread (OpenMP's spinning threads would
# otherwise make every engine crawl on a busy machine).
set(VELARION_TEST_ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen"
  "OMP_THREAD_LIMIT=1"
  "ASAN_OPTIONS=detect_leaks=1"
  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")

# velarion_add_test(NAME <name> LABEL <area> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable whose cases are registered with CTest under the given area label.
function(velarion_add_test)
  cmake_parse_arguments(ARG "" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} velarion_test_support velarion_warnings)
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
  # Value-parameterized cases keep the names their suites give them (NO_PRETTY_VALUES): a printed parameter
  # may hold addresses that change from run to run.
  gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES PROPERTIES LABELS ${ARG_LABEL})
  # gtest_discover_tests passes its PROPERTIES through generated scripts that split a list value into
  # separate arguments, so the environment is set by a script of our own that CTest reads after the
  # discovered tests (the variable <name>_TESTS lists them).
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_environment.cmake")
  file(WRITE "${script}"
    "if(DEFINED ${ARG_NAME}_TESTS)\n"
    "  set_tests_properties(\${${ARG_NAME}_TESTS} PROPERTIES ENVIRONMENT [==[${VELARION_TEST_ENVIRONMENT}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# velarion_add_test_run(NAME <ctest name> TARGET <test executable> LABEL <area> FILTER <gtest filter>)
# The cases matching the filter run twice in one process of the executable, as they do when it runs whole:
# a case that depends on what another leaves behind, or on running first, fails here.
function(velarion_add_test_run)
  cmake_parse_arguments(ARG "" "NAME;TARGET;LABEL;FILTER" "" ${ARGN})
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_TARGET} --gtest_filter=${ARG_FILTER} --gtest_repeat=2)
  set_tests_properties(${ARG_NAME} PROPERTIES LABELS ${ARG_LABEL} ENVIRONMENT "${VELARION_TEST_ENVIRONMENT}")
endfunction()

# velarion_add_bench(NAME <name> SOURCES <files...> LIBS <targets...>)
function(velarion_add_bench)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} benchmark::benchmark velarion_bench_support velarion_warnings)
  target_compile_definitions(${ARG_NAME} PRIVATE VELARION_SHARED_DIR="${VELARION_SHARED_DIR}")
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-bin)
endfunction()

# velarion_area_library(<name> SOURCES <files...> LIBS <targets...>)
# One static library per area of the core; it is an interface target while the area has no sources yet.
function(velarion_area_library NAME)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${NAME} STATIC ${ARG_SOURCES})
    target_include_directories(${NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${NAME} PUBLIC ${ARG_LIBS} PRIVATE velarion_warnings)
    target_compile_definitions(${NAME} PRIVATE POINTERHOLDER_TRANSITION=4)
  else()
    add_library(${NAME} INTERFACE)
    target_include_directories(${NAME} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${NAME} INTERFACE ${ARG_LIBS})
  endif()
endfunction()
