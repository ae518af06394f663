vela_bench(bench_library_list ${CMAKE_CURRENT_LIST_DIR}/LibraryListBench.cpp DEPS Libraries)
