kavrel_benchmark(engine_reachability_bench ${CMAKE_CURRENT_LIST_DIR}/engine_reachability.cpp
                 DEPS kavrel_storage kavrel_engine kavrel_model_typecheck)
