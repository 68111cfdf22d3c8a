target_link_libraries(link_files_bench PRIVATE vl_link vl_store vl_bridge vlcore vl_testing)
target_compile_definitions(link_files_bench PRIVATE VL_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(link_files_bench vlhost)
