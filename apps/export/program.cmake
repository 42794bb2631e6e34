# meshjoin-export: the command line over the core's surface writers.
meshjoin_program(meshjoin-export export LIBS meshjoin_run)
