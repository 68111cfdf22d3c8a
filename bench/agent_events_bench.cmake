# The supervisor's line store against jq copying the same lines.
target_link_libraries(agent_events_bench PRIVATE vlhost_testlib)
