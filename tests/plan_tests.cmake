# meshjoin-plan: planning from mesh files' headers and checking jobs, in
# process through RunPlan and through the built binary.
add_executable(plan_test plan_test.cpp)
target_link_libraries(plan_test PRIVATE test_support meshjoin-plan_lib GTest::gtest_main)
target_compile_options(plan_test PRIVATE ${MESHJOIN_WARNINGS})
target_compile_definitions(plan_test PRIVATE PLAN_BINARY="$<TARGET_FILE:meshjoin-plan>")
add_dependencies(plan_test meshjoin-plan)
gtest_discover_tests(plan_test DISCOVERY_TIMEOUT 60)

# The table of settings against docs/settings.md, the help texts and the
# planner's options; the one number grammar through the three programs.
add_executable(settings_table_test settings_table_test.cpp)
target_link_libraries(settings_table_test PRIVATE test_support meshjoin-plan_lib meshjoin-export_lib GTest::gtest_main)
target_compile_options(settings_table_test PRIVATE ${MESHJOIN_WARNINGS})
target_compile_definitions(settings_table_test PRIVATE SETTINGS_DOC="${PROJECT_SOURCE_DIR}/docs/settings.md")
gtest_discover_tests(settings_table_test DISCOVERY_TIMEOUT 60)
