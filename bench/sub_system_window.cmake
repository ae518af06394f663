vela_bench(bench_sub_system_window ${CMAKE_CURRENT_LIST_DIR}/SubSystemWindowBench.cpp DEPS Forms FramesDiagram Blocks Model)
target_compile_definitions(bench_sub_system_window PRIVATE VELA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
