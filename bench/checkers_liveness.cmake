kavrel_benchmark(checkers_liveness_bench ${CMAKE_CURRENT_LIST_DIR}/checkers_liveness.cpp
                 DEPS kavrel_checkers kavrel_storage kavrel_engine kavrel_model_typecheck)
