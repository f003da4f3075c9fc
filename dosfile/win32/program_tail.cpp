// The command tail from the raw command line, as DOS would have held it.
#include <windows.h>

#include <cstring>
#include <string_view>

#include "console/cp437.h"
#include "dosfile/host.h"
#include "dosfile/win32/command_line.h"
#include "dosfile/win32/wide_text.h"

namespace dosfile::host {

// Windows hands a program its command line as typed, so the tail is what
// follows the program name, blanks and quotes as they were. The C
// runtime's argument vector is not used for it, only wiped like the rest.
ProgramTail ReadProgramTail(int argc, char** argv) {
    wchar_t* line = ::GetCommandLineW();
    const std::wstring_view whole(line);
    ProgramTail tail;
    tail.typed = win32::Utf8FromWide(whole.substr(win32::ProgramNameLength(whole)));
    tail.characters = console::FromLocaleText(tail.typed);

    // The process list shows the wide line; the ANSI copy and the argument
    // vector hold the password too.
    win32::WipeParameter(line);
    win32::WipeParameter(::GetCommandLineA());
    for (int index = 1; index < argc; ++index) {
        char* argument = argv[index];
        char* wipe_from = index == 1 ? std::strchr(argument, ' ') : argument;
        if (wipe_from != nullptr) {
            std::memset(wipe_from, 0, std::strlen(wipe_from));
        }
    }
    return tail;
}

}  // namespace dosfile::host
