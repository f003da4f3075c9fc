// SPDX-License-Identifier: MIT
// How every run ends: the error report, the usage screen and the exit.
// Each layer ends the run through these, so they live beside the console.
#ifndef TALVEK_CONSOLE_ENDING_H
#define TALVEK_CONSOLE_ENDING_H

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <variant>

#include "console/console.h"

namespace console {

// What the process reports to its caller, so that scripts can tell a
// completed operation (or the user's "N") from an error report.
enum class ExitStatus : int { Success = 0, Failure = 1 };

inline constexpr std::string_view ErrorPrefix = "RUNTIME ERROR: ";

// A message piece: a text printed unchanged, or a number in print form.
using Fragment = std::variant<std::string_view, std::int64_t>;

// Clears the screen, prints the prefix and the fragments on one line, then
// the usage screen and the bell. The caller returns the result at once.
[[nodiscard]] ExitStatus ReportError(Console& console, std::initializer_list<Fragment> fragments);
[[nodiscard]] ExitStatus ShowUsageAndExit(Console& console);
[[nodiscard]] inline ExitStatus EndProgram(ExitStatus status = ExitStatus::Success) {
    return status;
}

// The usage screen's lines from the cursor on, without the bell: asked for
// (--help), it is no error.
void ShowUsage(Console& console);

// Where an operation's normal completion stands and when its bell rings.
enum class Completion : std::uint8_t {
    // On the row the cursor is on: "Processing Complete.", an empty line,
    // the bell.
    AtCursor,
    // After an empty line below the result: an empty line, "Processing
    // Complete.", an empty line, the bell.
    BelowResult,
    // The bell first, with the result it marks (the check value), then an
    // empty line, "Processing Complete." and an empty line.
    BelowRungResult,
};

// Shows "Processing Complete." in the operation's layout.
void ShowCompletion(Console& console, Completion layout);

// Ends an operation that is done. An interrupt held while it finished came
// too late to stop it: the run says what was done, "Interrupted after "
// name done ".", in cyan, and ends with the failure status, since it was
// asked to stop; otherwise it ends with success.
[[nodiscard]] ExitStatus EndCompleted(Console& console, std::string_view target_name, std::string_view done);

// Ends an operation that an interrupt stopped before it changed the file:
// "Interrupted before " name " was changed.", in cyan, and the failure
// status.
[[nodiscard]] ExitStatus EndInterruptedUnchanged(Console& console, std::string_view target_name);

// The 22 lines of the usage screen, in code page 437.
[[nodiscard]] std::span<const std::string_view> UsageLines();

}  // namespace console

#endif
