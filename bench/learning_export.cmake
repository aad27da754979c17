kavrel_benchmark(learning_export_bench bench/learning_export.cpp
                 DEPS kavrel_learning kavrel_compiler kavrel_model_typecheck)
# Allocations per lookup are counted with the tests' counting allocator.
target_sources(learning_export_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/dbm/alloc_counter.cpp)
target_include_directories(learning_export_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(learning_export_bench PRIVATE KAVREL_TEST_MODELS="${CMAKE_SOURCE_DIR}/tests/models")
