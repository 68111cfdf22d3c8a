if(TARGET vl_window)
  target_link_libraries(chats_page_bench PRIVATE vl_windowplugin vl_window vl_snippets vl_health vl_launch vl_symbols
                        vl_settings vl_vaultkey vl_editor vl_lock vl_sessions vl_terminal vl_link vl_store vl_bridge
                        vl_fakecore vl_testing Qt6::Quick)
  target_include_directories(chats_page_bench PRIVATE ${CMAKE_SOURCE_DIR}/app/tests ${CMAKE_SOURCE_DIR}/app/lock/tests
                             ${CMAKE_SOURCE_DIR}/app/launch/tests)
else()
  set_target_properties(chats_page_bench PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
