# The refresh tick and scroll of the sub-system window, and their plain QPainter reference.
find_package(Qt6 REQUIRED COMPONENTS Test)
vela_bench(bench_refresh_tick ${CMAKE_CURRENT_LIST_DIR}/RefreshTickBench.cpp DEPS Forms FramesDiagram Blocks Model Qt6::Test)
target_compile_definitions(bench_refresh_tick PRIVATE VELA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_executable(bench_refresh_tick_reference ${CMAKE_CURRENT_LIST_DIR}/RefreshTickReference.cpp)
set_target_properties(bench_refresh_tick_reference PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_link_libraries(bench_refresh_tick_reference PRIVATE Qt6::Widgets Qt6::Test)
