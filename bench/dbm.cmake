kavrel_benchmark(dbm_matrix_bench bench/dbm_matrix.cpp DEPS kavrel_dbm)
