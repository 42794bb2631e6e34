// meshjoin-export: a finished job's surface for ParaView, Gmsh and the eye.
// Everything happens in RunExport; main only hands over.
#include "cli.hpp"
#include "export_lib.hpp"

int main(int argc, char** argv)
{
    IgnoreWriteSignals();
    HandleStopSignals();
    return EndOfRun(RunExport(argc, argv));
}
