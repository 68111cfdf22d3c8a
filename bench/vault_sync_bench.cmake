# A sync pass with nothing changed over 1,000 records in the folder, beside `find -printf`.
if(NOT TARGET vl_store)
  return()
endif()
target_link_libraries(vault_sync_bench PRIVATE vl_store vl_bridge vlcore vl_testing)
