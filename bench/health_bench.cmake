target_link_libraries(health_bench PRIVATE vlhost_testlib)
target_compile_definitions(health_bench PRIVATE VLHOST_BIN="$<TARGET_FILE:vlhost>")
add_dependencies(health_bench vlhost)
