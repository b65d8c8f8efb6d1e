# Widget tests: velarion_add_widget_test(NAME <name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable with a QApplication on the offscreen platform (support/widget_test_main.cpp), the
# scripted user prompt and the gallery, registered under the CTest label "ui". Fragments of later window
# tests include this file first; it is read once.
include_guard(GLOBAL)

add_library(velarion_widget_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/scripted_prompt.cpp)
target_include_directories(velarion_widget_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(velarion_widget_test_support PUBLIC velarion_ui_kit velarion_gallery_lib
  velarion_test_support velarion_detection_components PRIVATE velarion_warnings)
# Gallery pictures of the widget tests go to the build tree, for a person to look at.
target_compile_definitions(velarion_widget_test_support PUBLIC
  VELARION_GALLERY_DIR="${CMAKE_BINARY_DIR}/gallery")

function(velarion_add_widget_test)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  # The widget entry defines main(), so the plain test entry of velarion_test_support is not linked in.
  velarion_add_test(NAME ${ARG_NAME} LABEL ui
    SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/widget_test_main.cpp ${ARG_SOURCES}
    LIBS ${ARG_LIBS} velarion_widget_test_support)
  add_dependencies(${ARG_NAME} velarion_app_fonts)
endfunction()
