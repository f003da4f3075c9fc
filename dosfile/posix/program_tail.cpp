// SPDX-License-Identifier: MIT
// The command tail from the process arguments, as DOS would have held it.
#include <cstring>
#include <string_view>

#include "console/cp437.h"
#include "dosfile/text_services.h"

namespace dosfile {

ProgramTail ReadProgramTail(int argc, char** argv) {
    ProgramTail tail;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (index == 1 && argument.find(' ') != std::string_view::npos) {
            tail.first_word_has_blank = true;
        }
        tail.characters += ' ';
        tail.characters += console::FromLocaleText(argument);
        tail.typed += ' ';
        tail.typed += argument;
    }
    // Everything after the first blank of the tail is the parameter: wipe
    // it from argument memory, which is what the process list shows.
    bool in_parameter = false;
    for (int index = 1; index < argc; ++index) {
        char* argument = argv[index];
        const std::size_t length = std::strlen(argument);
        if (in_parameter) {
            std::memset(argument, 0, length);
            continue;
        }
        if (char* blank = std::strchr(argument, ' ')) {
            std::memset(blank, 0, length - static_cast<std::size_t>(blank - argument));
        }
        in_parameter = true;
    }
    return tail;
}

}  // namespace dosfile
