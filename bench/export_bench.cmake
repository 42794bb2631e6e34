# meshjoin-export against meshjoin on generated block jobs: time of the export
# to all three formats, and peak memory from 1 to 25 meshes.
add_executable(bench_export bench_export.cpp)
target_link_libraries(bench_export PRIVATE meshjoin_synth)
target_compile_options(bench_export PRIVATE ${MESHJOIN_WARNINGS})
target_compile_definitions(bench_export PRIVATE
  MESHJOIN_BINARY="$<TARGET_FILE:meshjoin>"
  EXPORT_BINARY="$<TARGET_FILE:meshjoin-export>")
add_dependencies(bench_export meshjoin meshjoin-export)

# The surface formats written in the run against the text-only run and the
# export, on blocks of complete 10 m meshes.
add_executable(bench_inrun bench_inrun.cpp)
target_link_libraries(bench_inrun PRIVATE meshjoin_synth)
target_compile_options(bench_inrun PRIVATE ${MESHJOIN_WARNINGS})
target_compile_definitions(bench_inrun PRIVATE
  MESHJOIN_BINARY="$<TARGET_FILE:meshjoin>"
  EXPORT_BINARY="$<TARGET_FILE:meshjoin-export>")
add_dependencies(bench_inrun meshjoin meshjoin-export)
