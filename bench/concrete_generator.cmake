kavrel_benchmark(concrete_generator_bench bench/concrete_generator.cpp
                 DEPS kavrel_concrete kavrel_compiler kavrel_model_typecheck)
# Allocations per step are counted with the tests' counting allocator.
target_sources(concrete_generator_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/dbm/alloc_counter.cpp)
target_include_directories(concrete_generator_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
