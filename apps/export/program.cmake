# meshjoin-export: the only program that links libpng.
find_package(PNG REQUIRED)
meshjoin_program(meshjoin-export export LIBS PNG::PNG)
target_sources(meshjoin-export_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/export_binary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export_boundary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export_input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export_msh.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export_pipe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export_png.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export_progress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export_vtu.cpp
)
