# velarion_add_test(NAME <name> LABEL <area> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable whose cases are registered with CTest under the given area label.
function(velarion_add_test)
  cmake_parse_arguments(ARG "" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} velarion_test_support velarion_warnings)
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
  gtest_discover_tests(${ARG_NAME}
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS ${ARG_LABEL}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VELARION_SHARED_DIR=${VELARION_SHARED_DIR};VELARION_APP_DIR=${VELARION_APP_DIR};ASAN_OPTIONS=detect_leaks=0")
endfunction()

# velarion_add_test_run(NAME <ctest name> TARGET <test executable> LABEL <area> FILTER <gtest filter>)
# The cases matching the filter run twice in one process of the executable, as they do when it runs whole:
# a case that depends on what another leaves behind, or on running first, fails here.
function(velarion_add_test_run)
  cmake_parse_arguments(ARG "" "NAME;TARGET;LABEL;FILTER" "" ${ARGN})
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_TARGET} --gtest_filter=${ARG_FILTER} --gtest_repeat=2)
  set_tests_properties(${ARG_NAME} PROPERTIES LABELS ${ARG_LABEL} ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VELARION_SHARED_DIR=${VELARION_SHARED_DIR};VELARION_APP_DIR=${VELARION_APP_DIR};ASAN_OPTIONS=detect_leaks=0")
endfunction()

# velarion_add_bench(NAME <name> SOURCES <files...> LIBS <targets...>)
function(velarion_add_bench)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} benchmark::benchmark velarion_warnings)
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
