# Streams, forwards and exec round trips through the C entry points, beside OpenSSH's client.
find_package(nlohmann_json REQUIRED)
target_link_libraries(${n} PRIVATE vlcore vl_testing nlohmann_json::nlohmann_json)
