kavrel_benchmark(storage_bench ${CMAKE_CURRENT_LIST_DIR}/storage.cpp DEPS kavrel_storage)
