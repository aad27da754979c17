kavrel_benchmark(storage_progress_lists_bench ${CMAKE_CURRENT_LIST_DIR}/storage_progress_lists.cpp
  DEPS kavrel_storage kavrel_compiler kavrel_model_typecheck)
# The Fischer generator and the successor stages of the storage tests.
target_include_directories(storage_progress_lists_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
