// SPDX-License-Identifier: MIT
// talvek: rewrites a file in place under a password, or does one
// maintenance job on it (check value, overwrite, delete, attributes).
#include <cstdio>
#include <optional>
#include <string>

#include "console/console.h"
#include "console/devices.h"
#include "console/ending.h"
#include "console/interrupts.h"
#include "dosfile/file_changes.h"
#include "dosfile/text_services.h"
#include "frontend/startup.h"

int main(int argc, char** argv) {
    // Before any file is opened: a standard descriptor that the caller
    // closed would be given to the target, and the answer to the question
    // read from it, or the screen written into it.
    if (!console::ReserveStandardDescriptors()) {
        static_cast<void>(
            std::fputs("talvek: the standard streams cannot be kept apart from the files: "
                       "the null device cannot be opened; nothing has been done.\n",
                       stderr));
        return static_cast<int>(console::ExitStatus::Failure);
    }
    // Then, so that even memory too short for the command tail ends in
    // a report; it touches no terminal.
    const bool interrupts_held = console::InstallInterruptHandling();
    const dosfile::ProgramTail tail = dosfile::ReadProgramTail(argc, argv);
    // An altered notice ends the run before anything reaches the terminal,
    // its modes included.
    if (!frontend::NoticeIntact()) {
        return static_cast<int>(console::ExitStatus::Failure);
    }
    console::ConsoleDevices devices = console::OpenConsoleDevices();
    console::Console console(*devices.presenter, *devices.keys);
    console::ExitStatus status = console::ExitStatus::Failure;
    if (interrupts_held) {
        status = frontend::RunProgram(console, tail);
    } else {
        // Without a way to hold them, an interrupt could leave a file half
        // rewritten: nothing is done.
        status = console::ReportError(console, {"Interrupt signals cannot be held; nothing has been done."});
    }
    if (const std::optional<std::string> failure = console.Finish()) {
        // Whatever the operation did, the caller did not see it: say so
        // where it may still be read, and whether the file was changed.
        const std::string line =
            "talvek: " + *failure +
            (dosfile::FileChanged() ? "; the file has been changed.\n" : "; the file is unchanged.\n");
        static_cast<void>(std::fputs(line.c_str(), stderr));
        return static_cast<int>(console::ExitStatus::Failure);
    }
    return static_cast<int>(status);
}
