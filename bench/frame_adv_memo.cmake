vela_bench(bench_frame_adv_memo ${CMAKE_CURRENT_LIST_DIR}/FrameAdvMemoBench.cpp DEPS Frames)
