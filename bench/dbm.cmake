kavrel_benchmark(dbm_matrix_bench bench/dbm_matrix.cpp DEPS kavrel_dbm)
kavrel_benchmark(dbm_shared_bench bench/dbm_shared.cpp DEPS kavrel_dbm)
