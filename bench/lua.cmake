vela_bench(bench_lua_hook ${CMAKE_CURRENT_LIST_DIR}/LuaHookBench.cpp DEPS Lua)
vela_bench(bench_lua_counted_calls ${CMAKE_CURRENT_LIST_DIR}/LuaCountedCallsBench.cpp DEPS LuaLibs)
vela_bench(bench_lua_protected_calls ${CMAKE_CURRENT_LIST_DIR}/LuaProtectedCallsBench.cpp DEPS Lua)
