kavrel_benchmark(system_states_bench bench/system_states.cpp DEPS kavrel_system)
# Allocations per operation are counted with the tests' counting allocator;
# the models are built with the tests' helpers for compiled code.
target_sources(system_states_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/dbm/alloc_counter.cpp)
target_include_directories(system_states_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
