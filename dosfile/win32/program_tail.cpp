// SPDX-License-Identifier: MIT
// The command tail from the raw command line, as DOS would have held it.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "console/cp437.h"
#include "dosfile/text_services.h"
#include "win32/command_line.h"
#include "win32/wide_text.h"

namespace dosfile {

ProgramTail win32::TailOf(std::wstring_view tail) {
    ProgramTail read;
    read.typed = Utf8FromWide(tail);
    const std::string_view typed = read.typed;
    for (std::size_t at = 0; at < typed.size();) {
        const std::size_t end = std::min(typed.find(' ', at), typed.size());
        if (end == at) {
            read.characters += ' ';
            ++at;
            continue;
        }
        read.characters += console::FromLocaleText(typed.substr(at, end - at));
        at = end;
    }
    return read;
}

// Windows hands a program its command line as typed, so the tail is what
// follows the program name, blanks and quotes as they were. The C
// runtime's argument vector is not used for it, only wiped like the rest.
ProgramTail ReadProgramTail(int argc, char** argv) {
    wchar_t* line = ::GetCommandLineW();
    const std::wstring_view whole(line);
    const ProgramTail tail = win32::TailOf(whole.substr(win32::ProgramNameLength(whole)));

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

}  // namespace dosfile
