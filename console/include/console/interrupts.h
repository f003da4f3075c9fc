// SPDX-License-Identifier: MIT
// Interrupt signals (Ctrl+C, Ctrl+\, SIGTERM, SIGHUP, SIGXCPU): outside a
// hold they give the terminal back and end the run; inside a hold they wait
// until the file in hand is consistent again.
//
// The rule for threads: the handlers run on the program's main thread only.
// Every other thread is started inside a ThreadsWithoutInterrupts scope, so
// that it is born with the interrupt signals blocked and the system hands
// them to the main thread, whose holds are the ones that count.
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

// While one exists, the interrupt signals are blocked on this thread, so
// that a thread started meanwhile inherits the block. The block is lifted
// at the end of the scope; a signal that came meanwhile is then handled.
class ThreadsWithoutInterrupts {
public:
    ThreadsWithoutInterrupts();
    ~ThreadsWithoutInterrupts();
    ThreadsWithoutInterrupts(const ThreadsWithoutInterrupts&) = delete;
    ThreadsWithoutInterrupts& operator=(const ThreadsWithoutInterrupts&) = delete;

private:
    // The thread's signal mask before the scope (a sigset_t on POSIX).
    alignas(8) unsigned char saved_mask_[128] = {};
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
