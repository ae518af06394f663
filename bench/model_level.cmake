vela_bench(bench_model_level ${CMAKE_CURRENT_LIST_DIR}/ModelLevelBench.cpp DEPS Model)
target_include_directories(bench_model_level PRIVATE ${CMAKE_SOURCE_DIR}/tests)
