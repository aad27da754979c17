kavrel_benchmark(storage_bench ${CMAKE_CURRENT_LIST_DIR}/storage.cpp DEPS kavrel_storage)
# Fischer's protocol and the counting allocator come from the tests.
target_sources(storage_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/dbm/alloc_counter.cpp)
target_include_directories(storage_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
