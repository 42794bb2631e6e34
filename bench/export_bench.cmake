# meshjoin-export against meshjoin on generated block jobs: time of the export
# to all three formats, and peak memory from 1 to 25 meshes.
add_executable(bench_export bench_export.cpp)
target_link_libraries(bench_export PRIVATE meshjoin_synth)
target_compile_options(bench_export PRIVATE ${MESHJOIN_WARNINGS})
target_compile_definitions(bench_export PRIVATE
  MESHJOIN_BINARY="$<TARGET_FILE:meshjoin>"
  EXPORT_BINARY="$<TARGET_FILE:meshjoin-export>")
add_dependencies(bench_export meshjoin meshjoin-export)
