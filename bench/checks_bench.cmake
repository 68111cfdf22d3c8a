# audit plus the server checks against the run time of the outside programs they start.
target_link_libraries(checks_bench PRIVATE vlhost_testlib vl_testing)
