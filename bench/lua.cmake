vela_bench(bench_lua_hook ${CMAKE_CURRENT_LIST_DIR}/LuaHookBench.cpp DEPS Lua)
