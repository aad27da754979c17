kavrel_benchmark(smc_mitl_bench bench/smc_mitl.cpp
                 DEPS kavrel_smc kavrel_compiler kavrel_model_typecheck)
# Nodes built per step are counted with the tests' counting allocator.
target_sources(smc_mitl_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/dbm/alloc_counter.cpp)
target_include_directories(smc_mitl_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(smc_mitl_bench PRIVATE KAVREL_TEST_MODELS="${CMAKE_SOURCE_DIR}/tests/models")
