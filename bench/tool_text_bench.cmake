# the chat's text helpers, QtCore only
target_link_libraries(${n} PRIVATE vl_sessions)
