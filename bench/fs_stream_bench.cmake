# vlhost fs cat over the test sshd, beside plain cat over the same connection kind.
target_compile_definitions(${n} PRIVATE VLHOST_BIN="$<TARGET_FILE:vlhost>")
target_link_libraries(${n} PRIVATE vl_testing)
add_dependencies(${n} vlhost)
