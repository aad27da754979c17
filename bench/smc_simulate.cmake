kavrel_benchmark(smc_simulate_bench ${CMAKE_CURRENT_LIST_DIR}/smc_simulate.cpp DEPS kavrel_smc kavrel_compiler kavrel_model_typecheck)
# Allocations per transition are counted with the tests' counting allocator.
target_sources(smc_simulate_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/dbm/alloc_counter.cpp)
target_include_directories(smc_simulate_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
