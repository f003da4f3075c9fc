// SPDX-License-Identifier: MIT
// talvek: rewrites a file in place under a password, or does one
// maintenance job on it (check value, overwrite, delete, attributes).
#include "console/console.h"
#include "console/devices.h"
#include "console/interrupts.h"
#include "dosfile/text_services.h"
#include "frontend/startup.h"

int main(int argc, char** argv) {
    // First, so that even memory too short for the command tail ends in
    // a report.
    console::InstallInterruptHandling();
    const dosfile::ProgramTail tail = dosfile::ReadProgramTail(argc, argv);
    console::ConsoleDevices devices = console::OpenConsoleDevices();
    console::Console console(*devices.presenter, *devices.keys);
    const console::ExitStatus status = frontend::RunProgram(console, tail);
    console.Finish();
    return static_cast<int>(status);
}
