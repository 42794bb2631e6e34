# Runs the example job in a copy of examples/ and checks its outputs, byte for
# byte, against their SHA-256 digests: a change in any sixth decimal fails.
file(REMOVE_RECURSE ${WORK})
file(COPY ${EXAMPLES}/ DESTINATION ${WORK})
file(REMOVE ${WORK}/points.txt ${WORK}/quads.txt ${WORK}/counts.txt)
execute_process(COMMAND ${MESHJOIN} job.txt WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "example job failed with ${status}: ${err}")
endif()
if(NOT out MATCHES "total count = 160000\ntotal quadrilateral count = 159201\n$")
  message(FATAL_ERROR "unexpected totals:\n${out}")
endif()
file(WRITE ${WORK}/stdout.txt "${out}")
set(expected
  points.txt d950131eda7f8a2e74031e12f8637c9d5ebf482721e95e44b3d06447e901d91f
  quads.txt de651ce8a8004b6fdcd8c2bd079771584aba8f7a2c536aa7cc07af116c08ccd3
  counts.txt ca939eb01b1ba8fa09130ed1c4eba38ea59453bfd75e67462cf2f2b85e327643
  stdout.txt 72c29c13df7618dd1631858d1d2bc76e3827fcb2147cb9943c39890b25109c06)
while(expected)
  list(POP_FRONT expected name digest)
  file(SHA256 ${WORK}/${name} actual)
  if(NOT actual STREQUAL digest)
    message(FATAL_ERROR "${name} differs from the example's known output: SHA-256 ${actual}")
  endif()
endwhile()
