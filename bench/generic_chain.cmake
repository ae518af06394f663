vela_bench(bench_generic_chain ${CMAKE_CURRENT_LIST_DIR}/GenericChainBench.cpp DEPS Model Blocks Pins Lua Core)
