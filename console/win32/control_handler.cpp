// SPDX-License-Identifier: MIT
// The Windows console's control handler: Ctrl+C, Ctrl+Break or a closed
// window held during a hold, and otherwise the console given back before
// the process ends.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <mutex>

#include "console/interrupts.h"
#include "held_interrupts.h"
#include "win32/console_state.h"

namespace console {

namespace {

// When a closed window or the end of the session was signalled, in the
// milliseconds of GetTickCount64; 0 while none was.
std::atomic<ULONGLONG> g_session_end_ticks{0};

// Windows ends the process five seconds after a close event; a run in hand
// goes on for this long in the hope of finishing, then stops where the
// file is in a known state, with time to spare for the write in hand.
constexpr ULONGLONG SessionEndGraceMilliseconds = 2500;

// How Windows's own handler ends a program on Ctrl+C.
constexpr UINT ControlCExitCode = 0xC000013A;

bool IsSessionEnd(DWORD event) {
    return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

// Inside a hold the interrupt is recorded and the program goes on. A closed
// window or the end of the session ends the process as soon as this
// returns, so then the handler waits here until the file in hand is
// consistent (the main thread may end the run itself meanwhile).
BOOL WINAPI OnControl(DWORD event) {
    const int signal_number = event == CTRL_C_EVENT ? SIGINT : (event == CTRL_BREAK_EVENT ? SIGBREAK : SIGTERM);
    if (HoldInterrupt(signal_number)) {
        if (!IsSessionEnd(event)) {
            return TRUE;
        }
        ULONGLONG none_yet = 0;
        g_session_end_ticks.compare_exchange_strong(none_yet, ::GetTickCount64());
        while (InterruptsHeld()) {
            ::Sleep(10);
        }
    }
    win32::ConsoleState& state = win32::State();
    {
        const std::lock_guard<std::mutex> guard(state.lock);
        static_cast<void>(win32::RestoreConsole(state));
        state.ended = true;
    }
    // At once, as a signal ends a POSIX process: exit handlers could wait
    // for a lock that the main thread holds.
    ::TerminateProcess(::GetCurrentProcess(), ControlCExitCode);
    return TRUE;
}

}  // namespace

bool InstallInterruptHandling() {
    return ::SetConsoleCtrlHandler(OnControl, TRUE) != 0;
}

// Console control events come on a thread of the system's own: no thread
// of the program needs to keep them away.
ThreadsWithoutInterrupts::ThreadsWithoutInterrupts() = default;
ThreadsWithoutInterrupts::~ThreadsWithoutInterrupts() = default;

bool SessionEndingSoon() {
    const ULONGLONG since = g_session_end_ticks.load();
    return since != 0 && ::GetTickCount64() - since >= SessionEndGraceMilliseconds;
}

}  // namespace console
