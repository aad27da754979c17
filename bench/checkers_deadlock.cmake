kavrel_benchmark(checkers_deadlock_bench bench/checkers_deadlock.cpp DEPS kavrel_checkers)
# Fischer's network is the successor tests' (built in code with the tests'
# helpers); allocations are counted with the tests' counting allocator.
target_sources(checkers_deadlock_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/dbm/alloc_counter.cpp
                                               ${CMAKE_SOURCE_DIR}/tests/engine/engine_models.cpp)
target_include_directories(checkers_deadlock_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/engine)
