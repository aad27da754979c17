kavrel_benchmark(games_state_set_bench ${CMAKE_CURRENT_LIST_DIR}/games_state_set.cpp DEPS kavrel_games)
# The Fischer generator of the storage tests.
target_include_directories(games_state_set_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
