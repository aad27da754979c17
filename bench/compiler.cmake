kavrel_benchmark(compiler_vm_bench bench/compiler_vm.cpp DEPS kavrel_compiler)
# Allocations per run are counted with the tests' counting allocator.
target_sources(compiler_vm_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/dbm/alloc_counter.cpp)
target_include_directories(compiler_vm_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
kavrel_benchmark(compiler_system_bench bench/compiler_system.cpp DEPS kavrel_compiler kavrel_model_typecheck)
kavrel_benchmark(compiler_models_bench bench/compiler_models.cpp DEPS kavrel_compiler kavrel_model_typecheck)
target_compile_definitions(compiler_models_bench PRIVATE KAVREL_TEST_MODELS="${CMAKE_SOURCE_DIR}/tests/models")
