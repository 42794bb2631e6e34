# meshjoin-plan: planning from mesh files' headers and checking jobs, in
# process through RunPlan and through the built binary.
add_executable(plan_test plan_test.cpp)
target_link_libraries(plan_test PRIVATE test_support meshjoin-plan_lib GTest::gtest_main)
target_compile_options(plan_test PRIVATE ${MESHJOIN_WARNINGS})
target_compile_definitions(plan_test PRIVATE PLAN_BINARY="$<TARGET_FILE:meshjoin-plan>")
add_dependencies(plan_test meshjoin-plan)
gtest_discover_tests(plan_test DISCOVERY_TIMEOUT 60)
