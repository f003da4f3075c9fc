// SPDX-License-Identifier: MIT
// The record of interrupts held, which the signal handlers of POSIX and
// the control handler of Windows write and the program reads through
// PendingInterrupt. Lock-free, so that a handler may use it whatever thread
// it interrupts.
#ifndef TALVEK_CONSOLE_HELD_INTERRUPTS_H
#define TALVEK_CONSOLE_HELD_INTERRUPTS_H

namespace console {

// Whether an InterruptHold exists now.
[[nodiscard]] bool InterruptsHeld();

// Records the interrupt, when one is held, as the pending one (the first
// such stays); false when none is held and the interrupt is to end the
// run now. Async-signal-safe.
[[nodiscard]] bool HoldInterrupt(int signal_number);

}  // namespace console

#endif
