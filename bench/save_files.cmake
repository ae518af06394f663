vela_bench(bench_save_files ${CMAKE_CURRENT_LIST_DIR}/SaveFilesBench.cpp DEPS Core)
