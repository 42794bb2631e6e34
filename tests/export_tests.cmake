# meshjoin-export: its outputs read back by independent readers (meshio for
# .vtu and .msh, libpng for .png) and compared with meshjoin's text outputs,
# its refusals, and what it leaves on disk. meshio is Debian's python3-meshio,
# which only the system's own interpreter has. The .vtu is also read by VTK
# (python3-vtk9, by that interpreter) and by ParaView (pvpython on the PATH).
find_program(MESHIO_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT MESHIO_PYTHON)
  set(MESHIO_PYTHON "")
endif()
add_executable(export_test export_test.cpp)
target_link_libraries(export_test PRIVATE test_support meshjoin-export_lib PNG::PNG GTest::gtest_main)
target_compile_options(export_test PRIVATE ${MESHJOIN_WARNINGS})
target_compile_definitions(export_test PRIVATE
  EXPORT_BINARY="$<TARGET_FILE:meshjoin-export>"
  MESHIO_PYTHON="${MESHIO_PYTHON}"
  MESHIO_READER="${CMAKE_CURRENT_SOURCE_DIR}/read_with_meshio.py"
  VTK_READER="${CMAKE_CURRENT_SOURCE_DIR}/read_with_vtk.py"
  GDAL_READER="${CMAKE_CURRENT_SOURCE_DIR}/read_with_gdal.py"
  EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples"
  EXAMPLE_PICTURE="${PROJECT_SOURCE_DIR}/docs/example.png")
add_dependencies(export_test meshjoin-export)
gtest_discover_tests(export_test DISCOVERY_TIMEOUT 60)

# The registry of output formats against docs/outputs.md and the help texts.
add_executable(output_formats_test output_formats_test.cpp)
target_link_libraries(output_formats_test PRIVATE test_support meshjoin-export_lib GTest::gtest_main)
target_compile_options(output_formats_test PRIVATE ${MESHJOIN_WARNINGS})
target_compile_definitions(output_formats_test PRIVATE OUTPUTS_DOC="${PROJECT_SOURCE_DIR}/docs/outputs.md")
gtest_discover_tests(output_formats_test DISCOVERY_TIMEOUT 60)
