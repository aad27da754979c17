kavrel_benchmark(dbm_fed_bench ${CMAKE_CURRENT_LIST_DIR}/dbm_fed.cpp DEPS kavrel_dbm)
