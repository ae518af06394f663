vela_bench(bench_messagepack ${CMAKE_CURRENT_LIST_DIR}/MessagePackBench.cpp DEPS Lua)
