# the chat screen in a window beside a plain list; needs the conversation's QML module
if(TARGET vl_conversation)
  target_link_libraries(chat_view_bench PRIVATE vl_conversationplugin vl_conversation vl_chatplugin vl_chat vl_sessions
                        vl_link vl_store vl_bridge vl_fakecore Qt6::Quick)
else()
  set_target_properties(chat_view_bench PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
