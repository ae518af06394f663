vela_bench(bench_core_digest_format ${CMAKE_CURRENT_LIST_DIR}/CoreDigestFormatBench.cpp DEPS Core)
