vela_bench(bench_lua_pattern_guard ${CMAKE_CURRENT_LIST_DIR}/LuaPatternGuardBench.cpp DEPS Lua)
# The everyday calls are the pattern guard test's own list.
target_include_directories(bench_lua_pattern_guard PRIVATE ${CMAKE_SOURCE_DIR}/tests/Lua/LuaLibs)
