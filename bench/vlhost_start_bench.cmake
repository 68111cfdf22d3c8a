# Cold start of the shipped vlhost against a static C program that prints one line.
add_executable(print_line_static ${CMAKE_CURRENT_SOURCE_DIR}/print_line.c)
target_link_options(print_line_static PRIVATE -static)
if(TARGET vlhost-release-amd64)
  set(_vlhost ${CMAKE_BINARY_DIR}/vlhost-release-amd64/host-agent/vlhost)
  add_dependencies(vlhost_start_bench vlhost-release-amd64)
else()
  set(_vlhost $<TARGET_FILE:vlhost>)
  add_dependencies(vlhost_start_bench vlhost)
endif()
add_dependencies(vlhost_start_bench print_line_static)
target_compile_definitions(vlhost_start_bench PRIVATE VLHOST_SHIPPED="${_vlhost}"
                           PRINT_LINE_BIN="$<TARGET_FILE:print_line_static>")
