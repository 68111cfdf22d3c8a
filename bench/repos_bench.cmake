# measures the built vlhost binary against a plain shell loop
add_dependencies(${n} vlhost)
target_compile_definitions(${n} PRIVATE VLHOST_BIN="$<TARGET_FILE:vlhost>")
