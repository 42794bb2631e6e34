// meshjoin: joins elevation mesh files into one surface of numbered points
// and quadrilaterals. The command line over the core's run (run/run.hpp):
// its arguments, and the report and notes it writes on the console.
#pragma once

// Runs the whole program: argv[1] names the job description file. Returns the
// exit status, 0 for a complete run and 1 for any failure, whose message (if
// any) is one line on standard error. The three outputs are put in place
// together at the end of a complete run; a failed run leaves them as they were.
int RunJob(int argc, char** argv);
