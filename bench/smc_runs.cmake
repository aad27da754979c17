kavrel_benchmark(smc_runs_bench bench/smc_runs.cpp
                 DEPS kavrel_smc kavrel_compiler kavrel_model_typecheck)
# Allocations per run are counted with the tests' counting allocator.
target_sources(smc_runs_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/dbm/alloc_counter.cpp)
target_include_directories(smc_runs_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(smc_runs_bench PRIVATE KAVREL_TEST_MODELS="${CMAKE_SOURCE_DIR}/tests/models")
