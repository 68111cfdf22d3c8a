target_compile_definitions(chats_list_bench PRIVATE VLHOST_BIN="$<TARGET_FILE:vlhost>")
add_dependencies(chats_list_bench vlhost)
