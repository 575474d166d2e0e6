// The clean stop: SIGTERM (systemctl stop, a shutdown) or SIGINT (^C) asks
// the run to start no new unit and to end once the units in flight are done;
// a second such signal ends the process at once with exit status 2.
//
// The handlers only record the signal in a lock-free atomic, which any
// thread may read at any time.
#pragma once

#include <string>

namespace projects_sync {

// Installs the handlers of SIGTERM and SIGINT for the rest of the process.
void InstallStopHandlers();

// The signal that asked for the stop, 0 while none has.
int StopSignal();

// "SIGTERM", "SIGINT", or "signal N" for another.
std::string SignalName(int signal);

}  // namespace projects_sync
