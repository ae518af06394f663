vela_bench(bench_folder_lock ${CMAKE_CURRENT_LIST_DIR}/FolderLockBench.cpp DEPS Core)
