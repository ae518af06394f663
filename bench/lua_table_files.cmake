vela_bench(bench_lua_table_files ${CMAKE_CURRENT_LIST_DIR}/LuaTableFilesBench.cpp DEPS Core)
