find_package(Qt6 REQUIRED COMPONENTS Test)
vela_bench(bench_user_waits ${CMAKE_CURRENT_LIST_DIR}/UserWaitsBench.cpp DEPS Shell Forms FramesDiagram Blocks Model Qt6::Test)
target_compile_definitions(bench_user_waits PRIVATE VELA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# The references beside it: plain file work, plain painting, a minimal widget program.
add_executable(bench_user_waits_reference ${CMAKE_CURRENT_LIST_DIR}/UserWaitsReference.cpp)
set_target_properties(bench_user_waits_reference PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_link_libraries(bench_user_waits_reference PRIVATE Qt6::Widgets)
