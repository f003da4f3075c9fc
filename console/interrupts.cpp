// SPDX-License-Identifier: MIT
// Interrupt holds and the interrupt they kept back, the same on every
// system; only the handlers that fill them in are the system's own.
#include "console/interrupts.h"

#include <atomic>

#include "held_interrupts.h"

namespace console {

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the interrupt handlers need lock-free counters");

std::atomic<int> g_hold_depth{0};
std::atomic<int> g_pending_signal{0};

}  // namespace

bool InterruptsHeld() {
    return g_hold_depth.load() > 0;
}

bool HoldInterrupt(int signal_number) {
    if (!InterruptsHeld()) {
        return false;
    }
    int none = 0;
    static_cast<void>(g_pending_signal.compare_exchange_strong(none, signal_number));
    return true;
}

InterruptHold::InterruptHold() {
    ++g_hold_depth;
}

InterruptHold::~InterruptHold() {
    --g_hold_depth;
}

std::optional<int> PendingInterrupt() {
    const int signal_number = g_pending_signal.load();
    if (signal_number == 0) {
        return std::nullopt;
    }
    return signal_number;
}

}  // namespace console
