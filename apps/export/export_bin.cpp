// meshjoin-export: a finished job's surface for ParaView, Gmsh and the eye.
// Everything happens in RunExport; main only hands over.
#include "export_lib.hpp"

int main(int argc, char** argv) { return RunExport(argc, argv); }
