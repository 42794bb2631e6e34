// meshjoin: joins elevation mesh files into one surface of numbered points
// and quadrilaterals. Everything happens in RunJob; main only hands over.
#include "cli.hpp"
#include "meshjoin_lib.hpp"

int main(int argc, char** argv)
{
    IgnoreWriteSignals();
    HandleStopSignals();
    return EndOfRun(RunJob(argc, argv));
}
