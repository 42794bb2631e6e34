// meshjoin-plan: writes a meshjoin job from the headers of elevation mesh
// files, or checks a job against them. Everything happens in RunPlan.
#include "plan_lib.hpp"

int main(int argc, char** argv) { return RunPlan(argc, argv); }
