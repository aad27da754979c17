kavrel_benchmark(learning_loop_bench bench/learning_loop.cpp
                 DEPS kavrel_learning kavrel_compiler kavrel_model_typecheck)
# Allocations per good run are counted with the tests' counting allocator.
target_sources(learning_loop_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/dbm/alloc_counter.cpp)
target_include_directories(learning_loop_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(learning_loop_bench PRIVATE KAVREL_TEST_MODELS="${CMAKE_SOURCE_DIR}/tests/models")
