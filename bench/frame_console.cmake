vela_bench(bench_frame_console ${CMAKE_CURRENT_LIST_DIR}/FrameConsoleBench.cpp DEPS Frames)
