vela_bench(bench_shared_variables ${CMAKE_CURRENT_LIST_DIR}/SharedVariablesBench.cpp DEPS SV LuaLibs Lua Core)
