target_link_libraries(files_sheet_bench PRIVATE vl_health vl_link vl_store vl_bridge vlcore vl_testing)
target_compile_definitions(files_sheet_bench PRIVATE VL_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(files_sheet_bench vlhost)
