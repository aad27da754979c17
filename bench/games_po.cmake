kavrel_benchmark(games_po_bench bench/games_po.cpp DEPS kavrel_games_po kavrel_storage kavrel_compiler kavrel_model_typecheck)
target_compile_definitions(games_po_bench PRIVATE KAVREL_TEST_MODELS="${CMAKE_SOURCE_DIR}/tests/models")
# Allocations per node and per candidate are counted with the tests' counting allocator.
target_sources(games_po_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/dbm/alloc_counter.cpp)
target_include_directories(games_po_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
