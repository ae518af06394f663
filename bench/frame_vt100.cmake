vela_bench(bench_frame_vt100 ${CMAKE_CURRENT_LIST_DIR}/FrameVT100Bench.cpp DEPS Frames)
