# vlhost fs against plain cat: the built binary, run as the app runs it.
target_compile_definitions(${n} PRIVATE VLHOST_BIN="$<TARGET_FILE:vlhost>")
target_include_directories(${n} PRIVATE ${CMAKE_SOURCE_DIR}/host-agent/tests)
find_package(nlohmann_json REQUIRED)
target_link_libraries(${n} PRIVATE nlohmann_json::nlohmann_json)
add_dependencies(${n} vlhost)
target_link_libraries(${n} PRIVATE vl_testing)
