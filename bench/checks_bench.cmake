# audit plus the server checks against the run time of the outside programs they start.
target_link_libraries(checks_bench PRIVATE vlhost_objs vlhost_testmain vl_testing re2 pcre2-8 ssl crypto)
