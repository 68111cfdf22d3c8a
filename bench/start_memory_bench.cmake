# The app's program beside the smallest Qt Quick window program, each started afresh.
add_executable(bench_minimal_window ${CMAKE_CURRENT_SOURCE_DIR}/minimal_window.cpp)
target_link_libraries(bench_minimal_window PRIVATE Qt6::Gui Qt6::Qml Qt6::Quick)
if(TARGET velmora)
  add_dependencies(start_memory_bench velmora bench_minimal_window)
  target_compile_definitions(start_memory_bench PRIVATE VL_VELMORA="$<TARGET_FILE:velmora>"
                             VL_MINIMAL_WINDOW="$<TARGET_FILE:bench_minimal_window>")
else()
  set_target_properties(start_memory_bench PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
