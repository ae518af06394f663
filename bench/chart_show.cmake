vela_bench(bench_chart_show ${CMAKE_CURRENT_LIST_DIR}/ChartShowBench.cpp DEPS Forms Blocks LuaLibs Lua Core)
