kavrel_benchmark(dbm_compact_bench ${CMAKE_CURRENT_LIST_DIR}/dbm_compact.cpp DEPS kavrel_dbm)
