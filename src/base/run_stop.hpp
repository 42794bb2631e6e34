// A run stopped from outside: the programs note here the signal that asks a
// run to stop (SIGINT, SIGTERM, SIGHUP), and the library's long loops and the
// install of the outputs look at it and give up by throwing RunStopped, so
// that every temporary goes as with any other failure.
#pragma once

#include "base/job_error.hpp"

// The failure of a run asked to stop by signal(); its message is empty, so
// that nothing is printed: the programs end with status 128 + signal().
class RunStopped : public JobError {
public:
    explicit RunStopped(int signal) : JobError(""), signal_(signal) {}
    int signal() const { return signal_; }

private:
    int signal_;
};

// Notes that the run is to stop because of signal (the first one noted
// stays). Safe from a signal handler and from any thread.
void RequestStop(int signal) noexcept;
// The signal noted by RequestStop; 0 when none.
int StopSignal() noexcept;
// Throws RunStopped once a stop has been asked for.
void ThrowIfStopped();
// Forgets a noted stop, for a run started in the same process afterwards
// (the tests).
void ClearStop() noexcept;

// Whether the outputs of the run have been put in place
// (OutputFile::InstallTogether): from then on the run has succeeded, and a
// stop noted meanwhile or afterwards is as if it came after the run's end.
// ForgetInstalled starts a run (RunGuarded).
void NoteInstalled() noexcept;
bool Installed() noexcept;
void ForgetInstalled() noexcept;
