kavrel_benchmark(engine_families_bench ${CMAKE_CURRENT_LIST_DIR}/engine_families.cpp
                 DEPS kavrel_storage kavrel_engine kavrel_model_typecheck)
