# meshjoin-export against meshjoin on generated block jobs: bench_export
# times the export to all three formats and its peak memory from 1 to 25
# meshes; bench_inrun times the .vtu and .msh written in the run and by the
# export against the text-only run, on blocks of complete 10 m meshes.
foreach(bench bench_export bench_inrun)
  add_executable(${bench} ${bench}.cpp)
  target_link_libraries(${bench} PRIVATE meshjoin_synth)
  target_compile_options(${bench} PRIVATE ${MESHJOIN_WARNINGS})
  target_compile_definitions(${bench} PRIVATE
    MESHJOIN_BINARY="$<TARGET_FILE:meshjoin>"
    EXPORT_BINARY="$<TARGET_FILE:meshjoin-export>")
  add_dependencies(${bench} meshjoin meshjoin-export)
endforeach()
