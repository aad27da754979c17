kavrel_benchmark(engine_reduction_bench ${CMAKE_CURRENT_LIST_DIR}/engine_reduction.cpp
                 DEPS kavrel_engine kavrel_compiler kavrel_model_typecheck)
# The priority networks are built in code with the engine tests' helpers;
# allocations are counted with the tests' counting allocator.
target_sources(engine_reduction_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/dbm/alloc_counter.cpp
                                              ${CMAKE_SOURCE_DIR}/tests/engine/engine_models.cpp)
target_include_directories(engine_reduction_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/engine)
