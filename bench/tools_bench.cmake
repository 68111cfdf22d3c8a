target_link_libraries(tools_bench PRIVATE vlhost_objs vlhost_testmain re2 pcre2-8 ssl crypto)
