# a chat over the test sshd through a proxy that drops the connection; the built vlhost and the fake agent
target_link_libraries(agent_reconnect_bench PRIVATE vl_sessions vl_link vl_store vl_bridge vlcore vl_testing)
target_compile_definitions(agent_reconnect_bench PRIVATE VL_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(agent_reconnect_bench vlhost)
