kavrel_benchmark(strategy_zone_bench bench/strategy_zone.cpp
                 DEPS kavrel_strategy kavrel_strategy_cdd kavrel_compiler kavrel_model_typecheck)
# Allocations per operation are counted with the tests' counting allocator.
target_sources(strategy_zone_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/dbm/alloc_counter.cpp)
target_include_directories(strategy_zone_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(strategy_zone_bench PRIVATE KAVREL_TEST_MODELS="${CMAKE_SOURCE_DIR}/tests/models")
