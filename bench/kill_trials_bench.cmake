# Kill -9 trials of the vault, sync folder and settings writers, with the writer they kill.
if(NOT TARGET vl_store)
  return()
endif()
add_executable(kill_trials_writer ${CMAKE_CURRENT_SOURCE_DIR}/kill_trials_writer.cpp)
target_link_libraries(kill_trials_writer PRIVATE vl_store vl_bridge vl_fakecore)
target_link_libraries(kill_trials_bench PRIVATE vl_store vl_bridge vl_fakecore vl_testing)
add_dependencies(kill_trials_bench kill_trials_writer)
target_compile_definitions(kill_trials_bench PRIVATE KILL_TRIALS_WRITER="$<TARGET_FILE:kill_trials_writer>")
