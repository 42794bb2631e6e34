# meshjoin-plan: writes a job from the mesh files' headers and checks a job
# written by hand against them.
meshjoin_program(meshjoin-plan plan LIBS meshjoin_run)
