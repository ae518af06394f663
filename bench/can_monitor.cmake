vela_bench(bench_can_monitor ${CMAKE_CURRENT_LIST_DIR}/CANMonitorBench.cpp DEPS Hardware)
