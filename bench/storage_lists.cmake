kavrel_benchmark(storage_lists_bench ${CMAKE_CURRENT_LIST_DIR}/storage_lists.cpp DEPS kavrel_storage)
# The Fischer generator of the storage tests.
target_include_directories(storage_lists_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
