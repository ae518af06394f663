find_package(Qt6 REQUIRED COMPONENTS Test)
vela_bench(bench_form_main ${CMAKE_CURRENT_LIST_DIR}/FormMainStartupBench.cpp DEPS Shell Qt6::Test)
target_compile_definitions(bench_form_main PRIVATE VELA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
