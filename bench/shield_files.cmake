kavrel_benchmark(shield_files_bench bench/shield_files.cpp
                 DEPS kavrel_strategy_shield kavrel_compiler kavrel_model_typecheck)
# Allocations per decision are counted with the tests' counting allocator.
target_sources(shield_files_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/dbm/alloc_counter.cpp)
target_include_directories(shield_files_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(shield_files_bench PRIVATE KAVREL_TEST_MODELS="${CMAKE_SOURCE_DIR}/tests/models")
