find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(reply_bench PRIVATE vlcore nlohmann_json::nlohmann_json)
target_include_directories(reply_bench PRIVATE ${CMAKE_SOURCE_DIR}/cabi/src)
