// SPDX-License-Identifier: MIT
// Interrupt signals (Ctrl+C, Ctrl+\, SIGTERM, SIGHUP, SIGXCPU): outside a
// hold they give the terminal back and end the run; inside a hold they wait
// until the file in hand is consistent again.
#ifndef TALVEK_CONSOLE_INTERRUPTS_H
#define TALVEK_CONSOLE_INTERRUPTS_H

#include <optional>

namespace console {

// Installs the handlers; called once at start-up. False when the system
// refused one, so that interrupts could not be held.
[[nodiscard]] bool InstallInterruptHandling();

// While one exists, interrupt signals are only recorded.
class InterruptHold {
public:
    InterruptHold();
    ~InterruptHold();
    InterruptHold(const InterruptHold&) = delete;
    InterruptHold& operator=(const InterruptHold&) = delete;
};

// The signal number of the first interrupt recorded during a hold, if any.
[[nodiscard]] std::optional<int> PendingInterrupt();

// Whether the session is ending so soon that a long run must stop at the
// next point where the file is in a known state. Windows ends a process a
// few seconds after its console window is closed, whatever the process
// does; POSIX has nothing like it.
[[nodiscard]] bool SessionEndingSoon();

}  // namespace console

#endif
