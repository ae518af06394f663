vela_bench(bench_run_program ${CMAKE_CURRENT_LIST_DIR}/RunProgramBench.cpp DEPS Model Blocks Pins LuaLibs Lua Core)
