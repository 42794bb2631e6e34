# A build of some programs only (README's quick start builds meshjoin and
# meshgen) installs what was built and names the rest. A fresh build tree of
# the same sources is configured, the two programs are taken from the build
# under test as if built there, and the tree is installed.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -DMESHJOIN_TESTS=OFF -DMESHJOIN_BENCH=OFF
                        -DCMAKE_CXX_COMPILER=${COMPILER}
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring a fresh tree failed: ${err}")
endif()
file(COPY ${BUILD}/meshjoin ${BUILD}/meshgen DESTINATION ${WORK}/build)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${WORK}/build --prefix ${WORK}/prefix
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${err}")
endif()
file(GLOB installed RELATIVE ${WORK}/prefix/bin ${WORK}/prefix/bin/*)
list(SORT installed)
if(NOT installed STREQUAL "meshgen;meshjoin")
  message(FATAL_ERROR "installed ${installed}, expected meshgen and meshjoin")
endif()
foreach(program meshjoin-plan meshjoin-export)
  if(NOT out MATCHES "Not installed: ${program}, which was not built")
    message(FATAL_ERROR "the install does not say that ${program} was not built:\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
