kavrel_benchmark(smc_plots_bench ${CMAKE_CURRENT_LIST_DIR}/smc_plots.cpp DEPS kavrel_server kavrel_smc)
