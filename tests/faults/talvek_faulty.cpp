// talvek_faulty: the program exactly as talvek runs it, with the faults of
// the plan in TALVEK_FAULT_PLAN armed first. A test-only build: it is never
// installed, and the shipped talvek reads no environment variable.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "console/devices.h"
#include "console/interrupts.h"
#include "dosfile/host.h"
#include "frontend/startup.h"
#include "tests/faults/fault_plan.h"

int main(int argc, char** argv) {
    if (const char* plan = std::getenv("TALVEK_FAULT_PLAN")) {
        if (const std::string error = faults::ArmFaultPlan(plan); !error.empty()) {
            std::fprintf(stderr, "talvek_faulty: fault plan %s\n", error.c_str());
            return faults::PlanFailureStatus;
        }
    }
    const dosfile::ProgramTail tail = dosfile::host::ReadProgramTail(argc, argv);
    console::InstallInterruptHandling();
    console::ConsoleDevices devices = console::OpenConsoleDevices();
    console::Console console(*devices.presenter, *devices.keys);
    const console::ExitStatus status = frontend::RunProgram(console, tail);
    console.Finish();
    return static_cast<int>(status);
}
