target_link_libraries(refresh_bench PRIVATE vl_link vl_store vl_bridge vlcore vl_testing)
target_compile_definitions(refresh_bench PRIVATE VL_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(refresh_bench vlhost)
