# The check of a loopback port beside many IPv6-only sockets of another account.
add_executable(bench_loopback_check ${CMAKE_CURRENT_LIST_DIR}/LoopbackCheckBench.cpp)
set_target_properties(bench_loopback_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_link_libraries(bench_loopback_check PRIVATE LuaLibs)
