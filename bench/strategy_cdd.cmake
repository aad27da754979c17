kavrel_benchmark(strategy_cdd_bench ${CMAKE_CURRENT_LIST_DIR}/strategy_cdd.cpp DEPS kavrel_strategy_cdd kavrel_dbm)
