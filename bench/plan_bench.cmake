# meshjoin-plan: planning a folder of N complete mesh files, in process.
add_executable(bench_plan ${CMAKE_CURRENT_LIST_DIR}/bench_plan.cpp)
target_link_libraries(bench_plan PRIVATE meshjoin-plan_lib meshjoin_synth)
target_compile_options(bench_plan PRIVATE ${MESHJOIN_WARNINGS})
