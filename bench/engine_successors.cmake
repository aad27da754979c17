kavrel_benchmark(engine_successors_bench bench/engine_successors.cpp DEPS kavrel_engine)
# The networks are the successor tests' (built in code with the tests'
# helpers); allocations are counted with the tests' counting allocator.
target_sources(engine_successors_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/dbm/alloc_counter.cpp
                                               ${CMAKE_SOURCE_DIR}/tests/engine/engine_models.cpp)
target_include_directories(engine_successors_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/engine)
