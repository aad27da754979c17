kavrel_benchmark(system_edge_vector_bench bench/system_edge_vector.cpp DEPS kavrel_system)
# Allocations per operation are counted with the tests' counting allocator.
target_sources(system_edge_vector_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/dbm/alloc_counter.cpp)
target_include_directories(system_edge_vector_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
