kavrel_benchmark(games_po_storage_bench ${CMAKE_CURRENT_LIST_DIR}/games_po_storage.cpp DEPS kavrel_games_po)
# The Fischer generator of the storage tests.
target_include_directories(games_po_storage_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
