# load in a restricted state beside Lua's own compile of the same texts.
vela_bench(bench_lua_load_bound ${CMAKE_CURRENT_LIST_DIR}/LuaLoadBoundBench.cpp DEPS Lua Core)
target_include_directories(bench_lua_load_bound PRIVATE ${CMAKE_SOURCE_DIR}/tests)
