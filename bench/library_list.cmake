vela_bench(bench_library_list ${CMAKE_CURRENT_LIST_DIR}/LibraryListBench.cpp DEPS Libraries)
target_compile_definitions(bench_library_list PRIVATE VELA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
