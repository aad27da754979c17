kavrel_benchmark(concrete_state_bench bench/concrete_state.cpp DEPS kavrel_concrete)
# Allocations per operation are counted with the tests' counting allocator;
# the model is built with the tests' helpers for compiled code.
target_sources(concrete_state_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/dbm/alloc_counter.cpp)
target_include_directories(concrete_state_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
