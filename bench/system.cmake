kavrel_benchmark(system_expressions_bench bench/system_expressions.cpp DEPS kavrel_system)
# Allocations per operation are counted with the tests' counting allocator.
target_sources(system_expressions_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/dbm/alloc_counter.cpp)
target_include_directories(system_expressions_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
