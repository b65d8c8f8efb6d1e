velarion_add_bench(NAME batch_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/batch_bench.cpp
  LIBS Qt6::Gui)
target_compile_definitions(batch_bench PRIVATE VELARION_EXECUTABLE="$<TARGET_FILE:velarion>")
add_dependencies(batch_bench velarion)
