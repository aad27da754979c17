kavrel_benchmark(base_random_bench ${CMAKE_CURRENT_LIST_DIR}/base_random.cpp DEPS kavrel_base)
kavrel_benchmark(base_data_allocator_bench ${CMAKE_CURRENT_LIST_DIR}/base_data_allocator.cpp DEPS kavrel_base)
