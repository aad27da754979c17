kavrel_benchmark(smc_randomized_bench bench/smc_randomized.cpp
                 DEPS kavrel_smc kavrel_concrete kavrel_compiler kavrel_model_typecheck)
