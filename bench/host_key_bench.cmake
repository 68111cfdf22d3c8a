# vl_host_key through the C interface, against ssh-keyscan on the test sshd.
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(host_key_bench PRIVATE vlcore vl_testing nlohmann_json::nlohmann_json)
