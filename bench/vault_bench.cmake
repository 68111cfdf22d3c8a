# The vault's put and open over 1,000 records, beside the bare file work they stand on.
if(NOT TARGET vl_store)
  return()
endif()
target_link_libraries(vault_bench PRIVATE vl_store vl_bridge vl_fakecore vl_testing sqlite3)
