vela_bench(bench_sequencer ${CMAKE_CURRENT_LIST_DIR}/SequencerBench.cpp DEPS Model Blocks Pins Lua Core)
