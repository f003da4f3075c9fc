// SPDX-License-Identifier: MIT
// The error report and the usage screen.
#include "console/ending.h"

#include <type_traits>

#include "console/interrupts.h"
#include "talvek_version.h"

namespace console {

namespace {

// Code page 437 bytes: 0xB3 is the box-drawing vertical line and 0xE3 the
// Greek small pi that the usage screen promises.
constexpr std::string_view Usage[] = {
    "",
    "TALVEK (tm) V" TALVEK_SCREEN_VERSION ", written by the TALVEK developers.",
    "The TALVEK developers, at the TALVEK project.",
    "",
    "USAGE: [drive:][path] talvek [drive:][path] <filename.ext> {password\xB3options}",
    "WHERE: {password} is from 5..to..32 places and IS case sensitive. The Password",
    "       can consist of the ASCII character set from 0-127 Decimal. The extended",
    "       character set from 128-255 using the ALT-Numeric Keypad combinations is",
    "       also available. For example ALT 227, which is the PI (\xE3) symbol.",
    "       {options} are substituted for password. These perform functions on the",
    "       named file instead of Encryption or Decryption.   Current options are:",
    "",
    " /c  = Perform a Cyclic Redundancy Check (CRC) on named file.",
    " /d  = Delete. Overwrites the file per DOD 5220.22-M, first with a binary",
    "               1, then 0, then a random character. File is then deleted.",
    " /o  = Overwrite. As /d option above, but no deletion takes place.",
    "       NOTE: User is prompted for YES/NO verification for /d and /o.",
    " /ca = Check Attribute. Listing of files current attribute settings.",
    " /+h = Marks file as hidden.    /-h = Turns off the hidden attribute.",
    " /+r = Marks file as Read-only. /-r = Turns off the Read-only attribute.",
    " /+s = Marks file as System.    /-s = Turns off the System attribute.",
    " /+a = Marks file as Archive.   /-a = Turns off the Archive attribute.",
};

}  // namespace

// The span views a constant array that lives as long as the program, so a caller may keep it.
std::span<const std::string_view> UsageLines() {
    return Usage;
}

// Clears the screen, prints the fragments in order as one line after the prefix, then shows the
// usage screen, sounds the bell and ends as a failure. The fragments are joined as they are, so
// each text brings the blanks it needs.
ExitStatus ReportError(Console& console, std::initializer_list<Fragment> fragments) {
    console.ClearScreen();
    console.PrintErrorPrefix();
    for (const Fragment& fragment : fragments) {
        std::visit(
            [&console](const auto& piece) {
                // The decay strips the const and the reference from the piece's type; with them
                // the comparison would never hold. The choice is made while compiling, since a
                // number does not fit PrintText nor a text PrintNumber.
                if constexpr (std::is_same_v<std::decay_t<decltype(piece)>, std::int64_t>) {
                    console.PrintNumber(piece);
                } else {
                    console.PrintText(piece);
                }
            },
            fragment);
    }
    // No fragment ends the line, so this empty text does, which also sends the collected report to
    // the presenter's ErrorLine. Without it the first usage line would end the report's line
    // instead.
    console.PrintText("", Line::End);
    return ShowUsageAndExit(console);
}

ExitStatus ShowUsageAndExit(Console& console) {
    ShowUsage(console);
    console.SoundBell();
    return EndProgram(ExitStatus::Failure);
}

void ShowUsage(Console& console) {
    for (std::string_view line : Usage) {
        console.PrintText(line, Line::End);
    }
}

void ShowCompletion(Console& console, Completion layout) {
    // The bell sounds once in every layout: before the text for BelowRungResult, after it for the
    // others.
    if (layout == Completion::BelowRungResult) {
        console.SoundBell();
    }
    // AtCursor writes on from where the cursor stands; the other layouts end the current line
    // first.
    if (layout != Completion::AtCursor) {
        console.PrintText("", Line::End);
    }
    console.PrintText("Processing Complete.", Line::End);
    console.PrintText("", Line::End);
    if (layout != Completion::BelowRungResult) {
        console.SoundBell();
    }
}

// Without a pending interrupt the run ends with EndProgram's default status. With one it ends as a
// failure although the work was done, and the message says how far it came. Unlike ReportError,
// this neither clears the screen nor shows the usage.
ExitStatus EndCompleted(Console& console, std::string_view target_name, std::string_view done) {
    if (!PendingInterrupt()) {
        return EndProgram();
    }
    console.SetColours(Cyan, Black);
    console.PrintErrorPrefix();
    console.PrintText("Interrupted after ");
    console.PrintText(target_name);
    // Follows the name directly, so it must begin with its own blank and leave out the full stop:
    // "A.TXT" and " was erased" give "Interrupted after A.TXT was erased."
    console.PrintText(done);
    // The line end here closes the error line opened by the prefix, so ErrorLine gets the whole
    // sentence in one piece.
    console.PrintText(".", Line::End);
    return EndProgram(ExitStatus::Failure);
}

ExitStatus EndInterruptedUnchanged(Console& console, std::string_view target_name) {
    console.SetColours(Cyan, Black);
    console.PrintErrorPrefix();
    console.PrintText("Interrupted before ");
    console.PrintText(target_name);
    console.PrintText(" was changed.", Line::End);
    return EndProgram(ExitStatus::Failure);
}

}  // namespace console
