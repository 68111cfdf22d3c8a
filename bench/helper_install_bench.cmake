target_link_libraries(helper_install_bench PRIVATE vl_link vl_store vl_bridge vlcore vl_testing)
target_compile_definitions(helper_install_bench PRIVATE VL_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(helper_install_bench vlhost)
