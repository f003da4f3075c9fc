// SPDX-License-Identifier: MIT
// talvek_faulty: the program exactly as talvek runs it (its main is built
// in unchanged), with the faults of the plan in TALVEK_FAULT_PLAN armed
// before main starts. A test-only build: it is never installed, and the
// shipped talvek reads no environment variable.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/faults/fault_plan.h"

namespace {

// Initialised before main runs; the seam's table is made on first use, so
// it is there whatever the order in which the files are initialised.
const bool g_plan_armed = [] {
    if (const char* plan = std::getenv("TALVEK_FAULT_PLAN")) {
        if (const std::string error = faults::ArmFaultPlan(plan); !error.empty()) {
            std::fprintf(stderr, "talvek_faulty: fault plan %s\n", error.c_str());
            std::_Exit(faults::PlanFailureStatus);
        }
    }
    return true;
}();

}  // namespace
