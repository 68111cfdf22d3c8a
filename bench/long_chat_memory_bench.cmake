# the chat screen in a window over a long chat; needs the conversation's QML module
if(TARGET vl_conversation)
  target_link_libraries(long_chat_memory_bench PRIVATE vl_conversationplugin vl_conversation vl_chatplugin vl_chat vl_sessions
                        vl_link vl_store vl_bridge vl_fakecore Qt6::Quick)
else()
  set_target_properties(long_chat_memory_bench PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
