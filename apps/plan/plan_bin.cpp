// meshjoin-plan: writes a meshjoin job from the headers of elevation mesh
// files, or checks a job against them. Everything happens in RunPlan; main only hands over.
#include "cli.hpp"
#include "plan_lib.hpp"

int main(int argc, char** argv)
{
    IgnoreWriteSignals();
    return RunPlan(argc, argv);
}
