# the chat list's functions and list model, QtCore only
target_link_libraries(${n} PRIVATE vl_sessions vl_link vl_store vl_bridge vl_fakecore)
