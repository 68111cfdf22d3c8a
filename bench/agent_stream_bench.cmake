# the attach stream's reader of the agent session model; the core is linked but never called
target_link_libraries(${n} PRIVATE vl_sessions vl_link vl_store vl_bridge vlcore)
