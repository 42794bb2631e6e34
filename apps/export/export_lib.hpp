// meshjoin-export: a finished job's surface in the formats of other tools
// (.vtu for ParaView, .msh for Gmsh) and as a picture (.png).
#pragma once

// Runs the whole program:
//   meshjoin-export [--size PIXELS] [--nodata VALUE] JOBFILE OUTPUT...
// Returns the exit status, 0 when every OUTPUT was written and 1 for any
// failure, whose message is one line on standard error. The outputs are
// written under temporary names and put in place together at the end, so a
// failed run leaves them as they were.
int RunExport(int argc, char** argv);
