# the diff page's QML over the fake core's link, beside a plain ListView
if(TARGET vl_health AND TARGET Qt6::Quick)
  target_link_libraries(diff_view_bench PRIVATE vl_health vl_symbols vl_link vl_store vl_bridge vl_fakecore vl_testing
                        nlohmann_json::nlohmann_json Qt6::Quick Qt6::Qml)
  target_include_directories(diff_view_bench PRIVATE ${CMAKE_SOURCE_DIR}/app/health/tests ${CMAKE_SOURCE_DIR}/app/tests)
else()
  set_target_properties(diff_view_bench PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
