vela_bench(bench_frame_diagram ${CMAKE_CURRENT_LIST_DIR}/FrameDiagramBench.cpp DEPS FramesDiagram Blocks Model)
target_compile_definitions(bench_frame_diagram PRIVATE VELA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
