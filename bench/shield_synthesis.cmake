kavrel_benchmark(shield_synthesis_bench bench/shield_synthesis.cpp
                 DEPS kavrel_strategy_shield kavrel_compiler kavrel_model_typecheck)
# Allocations per sampled step are counted with the tests' counting allocator.
target_sources(shield_synthesis_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/dbm/alloc_counter.cpp)
target_include_directories(shield_synthesis_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(shield_synthesis_bench PRIVATE KAVREL_TEST_MODELS="${CMAKE_SOURCE_DIR}/tests/models")
