kavrel_benchmark(compiler_vm_bench bench/compiler_vm.cpp DEPS kavrel_compiler)
# Allocations per run are counted with the tests' counting allocator.
target_sources(compiler_vm_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/dbm/alloc_counter.cpp)
target_include_directories(compiler_vm_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
kavrel_benchmark(compiler_system_bench bench/compiler_system.cpp DEPS kavrel_compiler kavrel_model_typecheck)
