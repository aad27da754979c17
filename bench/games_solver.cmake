kavrel_benchmark(games_solver_bench ${CMAKE_CURRENT_LIST_DIR}/games_solver.cpp
                 DEPS kavrel_games kavrel_storage kavrel_model_typecheck)
# The heap counter of the zone tests, and the models of the tests.
target_sources(games_solver_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/dbm/alloc_counter.cpp)
target_include_directories(games_solver_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(games_solver_bench PRIVATE KAVREL_TEST_MODELS="${CMAKE_SOURCE_DIR}/tests/models")
