# The placement tests run the controller inside private mount namespaces
# through a helper program built next to the test program.
add_executable(placement_helper "${CMAKE_CURRENT_SOURCE_DIR}/placement/helper/PlacementHelper.cpp")
target_link_libraries(placement_helper PRIVATE vesk_test_support)
cmake_language(DEFER CALL add_dependencies test_placement placement_helper)
# A moved copy of the app is really started, on a server port of its own.
# The tests mount and unmount real volumes and check afterwards that nothing
# else was unmounted: one at a time, or one's eject is seen by another.
set(TEST_PROPERTIES RESOURCE_LOCK real_mounts TIMEOUT 180)
