kavrel_benchmark(checkers_observer_bench ${CMAKE_CURRENT_LIST_DIR}/checkers_observer.cpp
                 DEPS kavrel_checkers kavrel_checkers_observer kavrel_compiler kavrel_model_typecheck)
# The models are written with the observer tests' fixture.
target_include_directories(checkers_observer_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(checkers_observer_bench PRIVATE GTest::gtest)
