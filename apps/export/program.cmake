# meshjoin-export: the command line over the core's surface writers.
meshjoin_program(meshjoin-export export LIBS meshjoin_writers)
target_sources(meshjoin-export_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/export_progress.cpp
)
